// The staged stop of the privacy sidecar, run once by the safe shutdown.
#include <thread>

#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv::services::privacy_filter_sidecar {

namespace {

using Clock = std::chrono::steady_clock;

void stage(AppHandle* app, const char* name, const char* status) {
  if (!app) return;
  Json payload = Json::object();
  payload["stage"] = name;
  payload["status"] = status;
  (void)app->emit("zarn://shutdown-stage", payload);  // a lost event must not stop the stages
}

enum class Poll { Exited, StillRunning };

// Checks the child until it exits or `limit` has passed; the first check comes
// at once, the last one before the limit.
Result<Poll> poll_until(SidecarProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    ZV_TRY(r, child.try_wait());
    if (r) return Poll::Exited;
    std::this_thread::sleep_for(every);
  }
  return Poll::StillRunning;
}

}  // namespace

Result<StopOutcome> shutdown(SidecarRegistry& registry, AppHandle* app, const StopTimings& t) {
  uint16_t port = 0;
  {
    std::lock_guard lock(registry.mu);
    if (!registry.process) return StopOutcome::Clean;
    port = registry.process->port();
  }

  stage(app, "1-cooperative", "starting");
  Json request = Json::object();
  request["type"] = "shutdown";
  (void)ipc::send_request_raw(port, request, t.request_timeout);  // the waits below decide

  std::unique_ptr<SidecarProcess> child;
  {
    std::lock_guard lock(registry.mu);
    child = std::move(registry.process);
  }
  if (!child) return StopOutcome::Clean;
  stage(app, "1-cooperative", "ok");

  stage(app, "2-await-clean", "starting");
  auto clean = poll_until(*child, t.clean_wait, t.poll);
  if (!clean) return fail("try_wait stage 2: " + clean.error());
  if (*clean == Poll::Exited) {
    stage(app, "2-await-clean", "ok");
    return StopOutcome::Clean;
  }
  stage(app, "2-await-clean", "timeout");

  stage(app, "3-forced-kill", "starting");
  (void)child->kill();
  auto killed = poll_until(*child, t.kill_wait, t.poll);
  if (!killed) return fail("try_wait stage 3: " + killed.error());
  if (*killed == Poll::Exited) {
    stage(app, "3-forced-kill", "ok");
    return StopOutcome::Forced;
  }
  stage(app, "3-forced-kill", "timeout");

  // A child that survives the kill is not waited for without limit: the
  // command must answer, so it is reported as leaked instead.
  stage(app, "4-tree-kill", "starting");
  std::this_thread::sleep_for(t.before_final_wait);
  auto last = poll_until(*child, t.final_wait, t.poll);
  if (last && *last == Poll::StillRunning) {
    stage(app, "4-tree-kill", "timeout");
    return StopOutcome::Leaked;
  }
  // A failed check here means the child can no longer be waited for.
  stage(app, "4-tree-kill", "ok");
  return StopOutcome::Forced;
}

}  // namespace zv::services::privacy_filter_sidecar
