#include "commands/register.h"
#include "commands/dispatcher.h"
#include "commands/inference/stream.h"
#include "commands/lifecycle/shutdown_steps.h"
#include "services/ai_runtime/unload.h"
#include "services/chats/chats.h"
#include "services/lifecycle/safe_shutdown.h"
#include "services/model_acquisition/registries.h"
#include "services/privacy_filter/map_keys.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/turn_stop/registry.h"
#include "state/audit_vault.h"
#include "state/kernel_log.h"
#include "state/self_healing.h"

namespace zv::commands {

namespace {

namespace sc = services::privacy_filter_sidecar;
namespace lc = services::lifecycle;

CmdResult app_shutdown_safely(CommandContext& ctx) {
  auto outcome = lc::shutdown_safely(ctx.app, ctx.app.state<sc::SidecarRegistry>(), lifecycle::app_shutdown_progress(),
                                     lifecycle::shutdown_steps());
  // Quit: the round-trip maps' key goes, wiped, with the turns that used it.
  if (auto keys = ctx.app.managed().try_get<services::privacy_filter::MapKeys>()) keys->forget();
  return Json(lc::outcome_text(outcome));
}

CmdResult run_self_healing(CommandContext& ctx) {
  state::self_healing::VaultChecks checks;
  checks.ensure_kernel_log = [](AppHandle& app) { return state::kernel_log::ensure(app); };
  checks.verify_chain = [](AppHandle& app) -> Result<bool> {
    // A seal killed between its line and its anchor is no tampering.
    ZV_TRY(state::audit_vault::recover_interrupted_seal(app));
    return state::audit_vault::verify(app);
  };
  checks.forget_gone_chats = [](AppHandle& app) -> Result<size_t> {
    ZV_TRY(gone, services::chats::forget_values_of_gone_chats(app));
    return gone.size();
  };
  ZV_TRY(report, state::self_healing::run_with(ctx.app, checks));
  return state::self_healing::to_json(report);
}

}  // namespace

namespace lifecycle {

lc::ShutdownProgress& app_shutdown_progress() {
  // Once per process: the stages never run twice, even for concurrent calls.
  static lc::ShutdownProgress progress;
  return progress;
}

lc::ShutdownSteps shutdown_steps() {
  lc::ShutdownSteps steps;
  steps.stop_streams = [](AppHandle& app) {
    inference::abort::stop_all_at_shutdown(app);
    // The external turns and searches, whose requests that left are sealed
    // as sent and whose answers as stopped; none leaves any more.
    if (auto turns = app.managed().try_get<services::turn_stop::TurnStopRegistry>()) turns->stop_all();
    // The pulls and downloads, whose ends are sealed as stopped, stop too.
    if (auto pulls = app.managed().try_get<services::model_acquisition::PullCancelRegistry>()) pulls->cancel_all();
    if (auto downloads = app.managed().try_get<services::model_acquisition::HfPullCancelRegistry>())
      downloads->cancel_all();
  };
  steps.unload_models = [](lc::ShutdownClock::time_point until) {
    return services::ai_runtime::unload_loaded_models({}, until);
  };
  steps.stop_sidecar = [](sc::SidecarRegistry& registry, AppHandle* app, lc::ShutdownClock::time_point until) {
    return sc::shutdown(registry, app, {}, until);
  };
  steps.write_close_receipt = [](AppHandle& app) { return state::audit_vault::write_close_receipt(app); };
  return steps;
}

}  // namespace lifecycle

void register_lifecycle_commands(Dispatcher& d) {
  // However many commands hold the workers waiting on the runtime, the close
  // begins the shutdown at once, and the shutdown stops them.
  d.bind_async_on_close_lane("app_shutdown_safely", app_shutdown_safely);
  // It checks today's chain, which takes seconds on a long day.
  d.bind_async("run_self_healing", run_self_healing);
}

}  // namespace zv::commands
