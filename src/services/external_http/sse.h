#pragma once
// Server-sent events from arbitrarily cut body chunks, the Retry-After rule,
// and the mapping of a failed chat response to an AdapterError.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/external_http/types.h"

namespace zv::services::external_http {

struct SseEvent {
  std::string data;
  std::optional<std::string> event;
};

class SseParser {
 public:
  // A line, or the data of one event, larger than this ends the stream: a
  // peer must not make the parser hold an unbounded amount of text.
  static constexpr std::size_t kMaxLineBytes = 4u << 20;
  static constexpr std::size_t kMaxEventDataBytes = 8u << 20;

  SseParser() { buffer_.reserve(4096); }

  // Appends a body chunk and queues every event it completes; answers how many
  // were added, or the reason the stream cannot be read further. A CR that is
  // the last byte so far is held until the next byte shows whether a LF
  // follows, so a CRLF split across chunks is one line end.
  Result<std::size_t> push_bytes(std::string_view chunk);

  // The body has ended: a CR still held as the last byte ends its line (a
  // stream may end "data: [DONE]\n\r"), which can complete one more event.
  // Answers how many events were added.
  Result<std::size_t> finish();

  bool has_event() const { return !events_.empty(); }
  SseEvent pop_event() {
    SseEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  Status take_line(std::string_view line, std::size_t& added);

  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line end
  std::vector<std::string> data_lines_;
  std::size_t data_bytes_ = 0;
  std::optional<std::string> event_name_;
  std::deque<SseEvent> events_;
};

// Whole seconds (trimmed, one optional leading "+") times 1000, saturating;
// anything else gives nullopt.
std::optional<uint64_t> parse_retry_after_ms(std::string_view text);

// The wait of a "retry-after" header value: none when absent or when it holds
// a byte other than a tab or printable ASCII.
std::optional<uint64_t> retry_after_from_header(const std::optional<std::string>& value);

// 400/422 query_invalid (body), 401/403 key_invalid, 402/529 quota_exhausted,
// 429 rate_limited, anything else transient.
AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms,
                             std::string provider_id);

}  // namespace zv::services::external_http
