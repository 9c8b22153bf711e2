#include <chrono>
#include <thread>

#include "commands/inference/stream.h"

namespace zv::commands::inference::abort {

void abort_inference_stream(AppHandle& app, const std::string& request_id) {
  auto entry = app.state<AbortRegistry>().take(request_id);
  if (!entry) return;
  auto& [cancel, finished] = *entry;
  cancel.send();
  app.runtime().spawn([&app, request_id, finished = finished] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kForcedDropAfterMs));
    bool expected = false;
    if (!finished->compare_exchange_strong(expected, true)) return;
    (void)app.emit(kStreamEvent, aborted_event(request_id, "forced_drop"));
    stream::seal_aborted(app, request_id, "unknown", gw::InferenceProtocol::Chat, kForcedDropAfterMs, 0,
                         "forced_drop");
  });
}

}  // namespace zv::commands::inference::abort
