#pragma once
// The local profile's password credential (an Argon2id PHC string).
#include <string>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace zv::state::local_profile {

// The stored credential text, trimmed; fails when none exists.
Result<std::string> read_credential(AppHandle& app);

}  // namespace zv::state::local_profile
