/*
 * Stops running streams, one by request id or all at shutdown, by taking their entries out of the
 * registry and signalling them.
 */
#include <chrono>
#include <thread>

#include "commands/inference/stream.h"

namespace zv::commands::inference::abort {

void abort_inference_stream(AppHandle& app, const std::string& request_id) {
  auto& registry = app.state<AbortRegistry>();
  auto entry = registry.take(request_id);
  if (!entry) return;
  auto& [cancel, finished] = *entry;
  cancel.send();
  const long wait_ms = registry.forced_drop_after_ms.load();
  app.runtime().spawn([&app, &registry, request_id, wait_ms, finished = finished] {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    bool expected = false;
    // Succeeds only while the flag is still false, so a stream that finished within the wait gets
    // no forced_drop event or seal.
    const bool drop = finished->compare_exchange_strong(expected, true);
    registry.drop_checks_done.fetch_add(1);
    if (!drop) return;
    (void)app.emit(kStreamEvent, aborted_event(request_id, "forced_drop"));
    stream::seal_aborted(app, request_id, "unknown", gw::InferenceProtocol::Chat, wait_ms, 0, "forced_drop");
  });
}

void stop_all_at_shutdown(AppHandle& app) {
  for (auto& [cancel, finished] : app.state<AbortRegistry>().take_all()) {
    // Set before the signal goes out, so a stream woken by it already finds itself marked
    // finished.
    finished->store(true);
    cancel.send();
  }
}

}  // namespace zv::commands::inference::abort
