#include <atomic>

#include "commands/register.h"
#include "lib/dispatcher.h"
#include "services/ai_runtime/unload.h"
#include "services/lifecycle/safe_shutdown.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv::commands {

namespace {

namespace sc = services::privacy_filter_sidecar;
namespace lc = services::lifecycle;

// Once per process: the stages never run twice, even for concurrent calls.
std::atomic<bool> g_shutdown_command_in_progress{false};

CmdResult app_shutdown_safely(CommandContext& ctx) {
  lc::ShutdownSteps steps;
  steps.unload_models = [] { return services::ai_runtime::unload_loaded_models(); };
  steps.stop_sidecar = [](sc::SidecarRegistry& registry, AppHandle* app) { return sc::shutdown(registry, app); };
  auto outcome = lc::shutdown_safely(ctx.app, ctx.app.state<sc::SidecarRegistry>(), g_shutdown_command_in_progress,
                                     steps);
  return Json(lc::outcome_text(outcome));
}

}  // namespace

void register_lifecycle_commands(Dispatcher& d) { d.bind("app_shutdown_safely", app_shutdown_safely); }

}  // namespace zv::commands
