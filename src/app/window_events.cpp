#include "app/window_events.h"

#include <thread>

#include "commands/lifecycle/shutdown_steps.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(25);
// Far longer than any shutdown takes (its stages have bounds of their own).
constexpr auto kShutdownAtMost = std::chrono::milliseconds(60000);
constexpr auto kForever = std::chrono::hours(24 * 365);

// Waits until `done` answers true or `within` has passed; false also as soon
// as the application is going away (its main loop has ended), when nothing
// is left to close.
template <class Done>
bool wait_until(AppHandle& app, Done done, std::chrono::milliseconds within) {
  const auto until = Clock::now() + within;
  while (!done()) {
    if (app.runtime().stop_requested() || Clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return !app.runtime().stop_requested();
}

void close_in_page_place(CloseGate& gate, AppHandle& app, const std::function<void()>& close_again) {
  if (app.runtime().stop_requested()) return;
  gate.let_go.store(true);
  if (close_again) close_again();
}

// After the first close: the page runs the shutdown and closes the window
// once it has ended; a page that leaves it open has it closed.
void follow_to_the_end(CloseGate& gate, AppHandle& app, const std::function<void()>& close_again) {
  const auto& p = *gate.progress;
  if (!wait_until(app, [&] { return p.ended.load(); }, kForever)) return;
  (void)wait_until(app, [] { return false; }, gate.closes_within);
  close_in_page_place(gate, app, close_again);
}

// After a later close: the page, which may still be asking the user first,
// begins the shutdown soon after it; when it does not, the core runs it.
void see_it_begin(CloseGate& gate, AppHandle& app, const std::function<void()>& close_again) {
  auto& p = *gate.progress;
  bool begun = wait_until(app, [&] { return p.begun.load(); }, gate.begins_within);
  gate.watching_begin.store(false);
  if (begun || app.runtime().stop_requested()) return;
  if (gate.run_shutdown) gate.run_shutdown(app);
  if (wait_until(app, [&] { return p.ended.load(); }, kShutdownAtMost)) close_in_page_place(gate, app, close_again);
}

}  // namespace

void hold_closes_until_shut_down(CloseGate& gate, AppHandle& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  const auto& p = *gate.progress;
  if (gate.let_go.load() || p.ended.load()) return;
  event.prevent_close();
  bool expected = false;
  if (gate.announced.compare_exchange_strong(expected, true)) {
    // The close stays held back even when the announcement cannot be sent.
    (void)app.emit(kShutdownStartedEvent, Json(nullptr));
    app.runtime().spawn_on_close_lane([&gate, &app, again = event.close_again] { follow_to_the_end(gate, app, again); });
    return;
  }
  if (!p.begun.load() && !gate.watching_begin.exchange(true)) {
    app.runtime().spawn_on_close_lane([&gate, &app, again = event.close_again] { see_it_begin(gate, app, again); });
  }
}

void window_event_handler(AppHandle& app, WindowEvent& event) {
  static CloseGate gate{
      .progress = &commands::lifecycle::app_shutdown_progress(),
      .run_shutdown =
          [](AppHandle& a) {
            (void)services::lifecycle::shutdown_safely(a, a.state<services::privacy_filter_sidecar::SidecarRegistry>(),
                                                       commands::lifecycle::app_shutdown_progress(),
                                                       commands::lifecycle::shutdown_steps());
          },
  };
  hold_closes_until_shut_down(gate, app, event);
}

}  // namespace zv
