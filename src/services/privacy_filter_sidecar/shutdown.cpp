// The staged stop of the privacy sidecar, run once by the safe shutdown.
#include <algorithm>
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

Clock::duration left_until(Clock::time_point deadline) {
  return std::max(Clock::duration::zero(), deadline - Clock::now());
}

// Checks the child until it exits or `deadline` has passed; the first check
// comes at once, also when the deadline has passed already, the last one
// before the deadline, and no pause runs past it.
Result<Poll> poll_until(SidecarProcess& child, Clock::time_point deadline, std::chrono::milliseconds every) {
  do {
    ZV_TRY(r, child.try_wait());
    if (r) return Poll::Exited;
    std::this_thread::sleep_for(std::min<Clock::duration>(every, left_until(deadline)));
  } while (Clock::now() < deadline);
  return Poll::StillRunning;
}

}  // namespace

Result<StopOutcome> shutdown(SidecarRegistry& registry, AppHandle* app, const StopTimings& t, Clock::time_point until) {
  uint16_t port = 0;
  {
    std::lock_guard lock(registry.mu);
    if (!registry.process) return StopOutcome::Clean;
    port = registry.process->port();
  }
  // The request and the wait for a clean exit leave the kill its time.
  const auto before_kill = until - t.kept_for_kill;

  stage(app, "1-cooperative", "starting");
  Json request = Json::object();
  request["type"] = "shutdown";
  const auto request_timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(t.request_timeout, left_until(before_kill)));
  if (request_timeout.count() > 0) (void)ipc::send_request_raw(port, request, request_timeout);  // the waits below decide

  std::unique_ptr<SidecarProcess> child;
  {
    std::lock_guard lock(registry.mu);
    child = std::move(registry.process);
  }
  if (!child) return StopOutcome::Clean;
  stage(app, "1-cooperative", "ok");

  stage(app, "2-await-clean", "starting");
  auto clean = poll_until(*child, std::min(Clock::now() + t.clean_wait, before_kill), t.poll);
  if (!clean) return fail("try_wait stage 2: " + clean.error());
  if (*clean == Poll::Exited) {
    stage(app, "2-await-clean", "ok");
    return StopOutcome::Clean;
  }
  stage(app, "2-await-clean", "timeout");

  stage(app, "3-forced-kill", "starting");
  (void)child->kill();
  // Even past the deadline the kill is given a moment to land before the
  // child is taken for one that survives it.
  const auto now = Clock::now();
  auto killed = poll_until(*child, std::min(now + t.kill_wait, std::max(until, now + t.poll)), t.poll);
  if (!killed) return fail("try_wait stage 3: " + killed.error());
  if (*killed == Poll::Exited) {
    stage(app, "3-forced-kill", "ok");
    return StopOutcome::Forced;
  }
  stage(app, "3-forced-kill", "timeout");

  // A child that survives the kill is not waited for without limit: the
  // command must answer, so it is reported as leaked instead.
  stage(app, "4-tree-kill", "starting");
  std::this_thread::sleep_for(std::min<Clock::duration>(t.before_final_wait, left_until(until)));
  auto last = poll_until(*child, std::min(Clock::now() + t.final_wait, until), t.poll);
  if (last && *last == Poll::StillRunning) {
    stage(app, "4-tree-kill", "timeout");
    return StopOutcome::Leaked;
  }
  // A failed check here means the child can no longer be waited for.
  stage(app, "4-tree-kill", "ok");
  return StopOutcome::Forced;
}

}  // namespace zv::services::privacy_filter_sidecar
