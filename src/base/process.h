#pragma once
// Child processes started without a shell.
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::process {

// Starts `argv[0]` (found through PATH) with the given arguments and the
// program's standard streams, without waiting. The child is reaped by its
// own pid on a background thread, so no zombie is left and no other child's
// exit status is taken. Fails with the operating system's error text.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace zv::process
