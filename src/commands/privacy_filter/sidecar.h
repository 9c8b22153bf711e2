#pragma once
// Where the sidecar script and its working directory are, and the commands
// that talk to the sidecar.
#include <filesystem>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"
#include "lib/result.h"

namespace zv::commands::privacy_filter::sidecar {

struct SidecarPaths {
  std::filesystem::path script;
  std::filesystem::path workdir;
};

// sidecar/sidecar.py beside the executable (or its parent) before any copy
// below the current directory, so a file in whatever directory the app was
// started from cannot stand in for the installed one.
Result<SidecarPaths> resolve_sidecar_paths(AppHandle& app);

CmdResult privacy_filter_sidecar_status(CommandContext& ctx);
CmdResult privacy_filter_injection_check(CommandContext& ctx);
CmdResult privacy_filter_warmup_injection_guard(CommandContext& ctx);
CmdResult privacy_filter_sidecar_cache_status(CommandContext& ctx);
CmdResult privacy_filter_delete_sidecar_cache(CommandContext& ctx);

}  // namespace zv::commands::privacy_filter::sidecar
