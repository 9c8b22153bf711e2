#pragma once
// The temporaries the whole-file writers leave when a process is killed
// between writing and renaming: "NAME.tmp-PID-N" (atomic writes, and the
// folders a corpus is built in) and "NAME.new-PID-N" (the vault's
// create-once files). Each names the process that made it, so what a live
// writer still owns is told apart from what a killed one left.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace zv::fsx {

// The writer's process id when `name` ends in ".tmp-PID-N" or ".new-PID-N".
std::optional<pid_t> temp_owner(std::string_view name);

// Whether a temporary named for `owner`, with the status `st`, was left by a
// process that has ended: no process holds the id, or the one that holds it
// started after the temporary was last written (the id was handed on). When
// that cannot be told, the temporary is taken as still owned.
bool temp_is_stale(pid_t owner, const struct stat& st);

// Removes the stale temporaries (files, and folders with all they hold)
// directly in `dir`. Answers how many went.
size_t remove_stale_temps(const std::filesystem::path& dir);

// Whether to look inside a folder, by its path below the root.
using EnterFolder = std::function<bool(const std::filesystem::path& rel)>;

// The same in `root` and every folder below it that `enter` allows (all when
// it is empty), links neither followed nor removed.
size_t remove_stale_temps_below(const std::filesystem::path& root, const EnterFolder& enter = {});

}  // namespace zv::fsx
