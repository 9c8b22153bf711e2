#pragma once
// The commands that talk to the sidecar; where its files are is the
// sidecar service's (services/privacy_filter_sidecar/files.h).
#include "base/app_handle.h"
#include "commands/dispatcher.h"
#include "base/result.h"
#include "services/privacy_filter_sidecar/files.h"

namespace zv::commands::privacy_filter::sidecar {

using services::privacy_filter_sidecar::resolve_sidecar_paths;
using services::privacy_filter_sidecar::SidecarPaths;

CmdResult privacy_filter_sidecar_status(CommandContext& ctx);
CmdResult privacy_filter_injection_check(CommandContext& ctx);
CmdResult privacy_filter_warmup_injection_guard(CommandContext& ctx);
CmdResult privacy_filter_sidecar_cache_status(CommandContext& ctx);
CmdResult privacy_filter_delete_sidecar_cache(CommandContext& ctx);

}  // namespace zv::commands::privacy_filter::sidecar
