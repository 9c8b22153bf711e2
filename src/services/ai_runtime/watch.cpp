/*
 * Polls the runtime on a thread of its own and emits an event when its state differs from what the
 * interface was last told. follow sets the model and the told state, stop clears the latter, and
 * both raise generation_, so that an answer to an outdated question is dropped. One mutex guards
 * this state and is released during the network calls. shutdown wakes the wait, cancels a running
 * call and then joins.
 */
#include "services/ai_runtime/watch.h"

#include <pthread.h>

#include "base/utf8.h"
#include "services/ai_runtime/last_seen.h"

namespace zv::services::ai_runtime {

namespace {

bool answers(const Json& told) { return told.value("kind", "") != "probe_failed"; }

}  // namespace

RuntimeWatch::RuntimeWatch(WatchPace pace, Endpoint endpoint) : pace_(pace), endpoint_(endpoint) {}

RuntimeWatch::~RuntimeWatch() { shutdown(); }

void RuntimeWatch::follow(AppHandle& app, std::string intended, Json told) {
  std::lock_guard lock(mu_);
  if (quit_) return;
  app_ = &app;
  intended_ = std::move(intended);
  told_ = std::move(told);
  ++generation_;
  // The thread starts with the first watch: a window that never shows the
  // runtime's status never has it.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

void RuntimeWatch::stop() {
  std::lock_guard lock(mu_);
  told_.reset();
  ++generation_;
  cv_.notify_all();
}

bool RuntimeWatch::following() const {
  std::lock_guard lock(mu_);
  return told_.has_value();
}

void RuntimeWatch::shutdown() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    told_.reset();
    cv_.notify_all();
  }
  // The thread may be inside a network call, where the condition variable cannot reach it. Without
  // this, the join would wait for the call's own time limit.
  quit_signal_.cancel();
  // A thread cannot join itself, so a shutdown from the watch thread skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RuntimeWatch::run() {
  pthread_setname_np(pthread_self(), "runtime-watch");
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!told_) {
      cv_.wait(lock, [&] { return quit_ || told_.has_value(); });
      continue;
    }
    const unsigned long generation = generation_;
    // Chosen anew each round from the last told state, so the pace changes as soon as the runtime
    // goes away or comes back.
    const auto wait = answers(*told_) ? pace_.up : pace_.down;
    // A new follow or a stop meanwhile starts the wait over (or ends it).
    if (cv_.wait_for(lock, wait, [&] { return quit_ || generation_ != generation; })) continue;
    // Copied under the lock, because a follow may replace the member during the call.
    const std::string intended = intended_;
    lock.unlock();
    Json now = runtime_sight(intended, endpoint_, &quit_signal_);
    lock.lock();
    if (quit_ || generation_ != generation || !told_ || now == *told_) continue;
    told_ = now;
    // Sent while holding the lock, so that nothing is sent once shutdown has
    // returned.
    (void)app_->emit(kRuntimeStatusEvent, now);
  }
}

Json runtime_sight(std::string_view intended, const Endpoint& endpoint, CancelSignal* stop) {
  Json sight = to_json(verify_loaded_model(intended, endpoint, stop));
  if (!answers(sight)) return sight;
  // A failed listing leaves "models" out and keeps the check's answer. As the key is part of the
  // comparison in run, its coming or going counts as a change.
  if (auto installed = list_installed_models(endpoint, stop)) {
    Json names = Json::array();
    for (const auto& m : *installed) names.push_back(m.name);
    sight["models"] = std::move(names);
  }
  return sight;
}

Json verify_and_follow(AppHandle& app, std::string_view intended, std::optional<bool> follow) {
  if (!follow || !*follow) {
    // An absent `follow` leaves a running watch alone, while false ends it.
    if (follow) app.state<RuntimeWatch>().stop();
    return to_json(verify_and_note(app, intended));
  }
  Json sight = runtime_sight(intended);
  // The watch starts from the very state returned here, so its first event reports a change from
  // what the caller already has.
  app.state<RuntimeWatch>().follow(app, std::string(utf8::trim_whitespace(intended)), sight);
  return sight;
}

}  // namespace zv::services::ai_runtime
