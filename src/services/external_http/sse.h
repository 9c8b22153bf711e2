#pragma once
// Server-sent events in, complete events out, whatever way the body is cut
// into chunks; and the reading of HTTP failures shared by the adapters.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "services/external_http/records.h"

namespace zv::services::external_http {

struct SseEvent {
  std::string data;                  // data lines joined with LF
  std::optional<std::string> event;  // the last "event" field, if any

  bool operator==(const SseEvent&) const = default;
};

class SseParser {
 public:
  // A provider line or event beyond these is no stream we can use; without a
  // bound a peer could grow our memory without end.
  static constexpr size_t kMaxLineBytes = 4u << 20;
  static constexpr size_t kMaxEventDataBytes = 8u << 20;

  SseParser();

  // Appends one body chunk and queues every event it completes. Answers how
  // many events this call added, or a description when a bound was passed
  // (the stream cannot go on then).
  Result<size_t> push_bytes(std::string_view chunk);

  bool has_event() const { return !events_.empty(); }
  SseEvent pop_event();
  std::deque<SseEvent>& events() { return events_; }

 private:
  void take_line(std::string_view raw);

  std::vector<std::string> data_lines_;
  size_t data_bytes_ = 0;
  std::optional<std::string> event_name_;
  std::deque<SseEvent> events_;
  std::string buffer_;
  // The last byte seen was a CR that ended a line: a LF arriving next is the
  // second half of that CRLF, not an empty line of its own.
  bool after_cr_ = false;
};

// Whole seconds (white space trimmed, one optional leading "+") times 1000,
// saturating; anything else gives none.
std::optional<uint64_t> parse_retry_after_ms(std::string_view text);

// The wait of a "retry-after" header value as received: none when absent or
// when it holds a byte other than a tab or visible ASCII.
std::optional<uint64_t> retry_after_from_header(const std::optional<std::string>& value);

// True when every byte is a tab or in space..tilde.
bool is_visible_ascii_or_tab(std::string_view value);

// The classification of a failed chat response.
AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms,
                             std::string provider_id);

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view utf8, size_t n);

inline constexpr size_t kErrorBodyChars = 500;

}  // namespace zv::services::external_http
