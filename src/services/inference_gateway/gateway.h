#pragma once
// Streams one chat or generate answer from the local runtime: one POST, the
// NDJSON body split into lines as it arrives, each parsed item handed on
// through a bounded queue, ending with exactly one terminal item. A runtime
// whose head or bytes come too slowly (the request's StreamLimits) ends the
// stream as timed out, however long each of its pauses.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "services/inference_gateway/channel.h"
#include "services/inference_gateway/types.h"

namespace zv::services::inference_gateway {

inline constexpr size_t kQueueCapacity = 32;
inline constexpr size_t kPendingCap = 2097152;
inline constexpr long kConnectTimeoutMs = 2000;

using ItemQueue = BoundedQueue<InferenceItem>;

// The consumer's end; dropping it closes the queue, so a gateway still
// running stops at its next send.
class ItemReceiver {
 public:
  explicit ItemReceiver(std::shared_ptr<ItemQueue> q) : q_(std::move(q)) {}
  ItemReceiver(ItemReceiver&&) noexcept = default;
  ItemReceiver& operator=(ItemReceiver&&) noexcept = default;
  ~ItemReceiver() {
    if (q_) q_->close_receiver();
  }
  // True while the gateway waits for this end to take items.
  bool sender_waiting() { return q_->producer_waiting(); }
  // The next item in order; nullopt once the queue has closed and is empty.
  std::optional<InferenceItem> recv() {
    if (batch_.empty() && !q_->recv_all(batch_)) return std::nullopt;
    InferenceItem item = std::move(batch_.front());
    batch_.pop_front();
    return item;
  }

 private:
  std::shared_ptr<ItemQueue> q_;
  std::deque<InferenceItem> batch_;
};

// The endpoint: the base (default when absent) without trailing '/', plus
// /api/chat or /api/generate.
std::string endpoint_url(const InferenceRequest& req);

// The POST body; its text is dump_sorted_compact of this value.
Json build_request_body(const InferenceRequest& req);

// The POST body as pieces that follow one another, kept valid by `owner`:
// dump_sorted_compact of build_request_body, with a chat's
// `encoded_messages` in place of its messages.
struct RequestBody {
  std::vector<std::string_view> pieces;
  std::shared_ptr<const void> owner;
};
RequestBody request_body(const InferenceRequest& req);

// The same body as one text.
std::string request_body_text(const InferenceRequest& req);

// Removes the first complete line (LF, then one CR, dropped) and returns it
// decoded lossily; nullopt when no LF is pending.
std::optional<std::string> pop_line(std::string& pending);

// One line: nothing, a chunk, or an error (only a JSON parse failure).
std::optional<InferenceItem> parse_line(std::string_view line, InferenceProtocol protocol);

// Starts the gateway task on the run time and returns the queue at once.
ItemReceiver run_inference(Runtime& runtime, InferenceRequest req, CancelReceiver cancel);

// The task itself: runs the exchange on the calling thread.
void run_inference_with_client(InferenceRequest req, CancelReceiver cancel, std::shared_ptr<ItemQueue> tx);

}  // namespace zv::services::inference_gateway
