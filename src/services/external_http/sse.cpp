#include "services/external_http/sse.h"

#include <cstring>
#include <limits>

#include "services/ai_runtime/text.h"

namespace zv::services::external_http {

namespace text = services::ai_runtime::text;

SseParser::SseParser() { buffer_.reserve(4096); }

SseEvent SseParser::pop_event() {
  SseEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void SseParser::take_line(std::string_view raw) {
  std::string line = text::is_valid_utf8(raw) ? std::string(raw) : text::decode_lossy(raw);
  if (line.empty()) {
    if (!data_lines_.empty()) {
      SseEvent e;
      e.data.reserve(data_bytes_ + data_lines_.size());
      for (size_t i = 0; i < data_lines_.size(); ++i) {
        if (i) e.data.push_back('\n');
        e.data += data_lines_[i];
      }
      e.event = std::move(event_name_);
      event_name_.reset();
      events_.push_back(std::move(e));
      data_lines_.clear();
      data_bytes_ = 0;
    } else {
      event_name_.reset();
    }
    return;
  }
  if (line[0] == ':') return;
  std::string_view name = line;
  std::string_view value;
  if (size_t colon = line.find(':'); colon != std::string::npos) {
    name = std::string_view(line).substr(0, colon);
    value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  }
  if (name == "data") {
    data_bytes_ += value.size();
    data_lines_.emplace_back(value);
  } else if (name == "event") {
    event_name_ = std::string(value);
  }
}

Result<size_t> SseParser::push_bytes(std::string_view chunk) {
  size_t before = events_.size();
  if (chunk.empty()) return 0;
  if (after_cr_ && chunk[0] == '\n') chunk.remove_prefix(1);
  after_cr_ = false;

  // Whole lines are taken straight from the chunk; only a line cut by the
  // chunk's end is copied into the buffer.
  std::string_view rest = chunk;
  while (!rest.empty()) {
    const char* p = rest.data();
    const char* end = p + rest.size();
    const char* hit = p;
    while (hit < end && *hit != '\n' && *hit != '\r') ++hit;
    if (hit == end) break;
    size_t len = static_cast<size_t>(hit - p);
    size_t skip = 1;
    if (*hit == '\r') {
      if (hit + 1 < end) {
        if (hit[1] == '\n') skip = 2;
      } else {
        after_cr_ = true;
      }
    }
    if (!buffer_.empty()) {
      buffer_.append(p, len);
      if (buffer_.size() > kMaxLineBytes) return fail("SSE line exceeds " + std::to_string(kMaxLineBytes) + " bytes");
      take_line(buffer_);
      buffer_.clear();
    } else {
      if (len > kMaxLineBytes) return fail("SSE line exceeds " + std::to_string(kMaxLineBytes) + " bytes");
      take_line(std::string_view(p, len));
    }
    if (data_bytes_ > kMaxEventDataBytes)
      return fail("SSE event data exceeds " + std::to_string(kMaxEventDataBytes) + " bytes");
    rest.remove_prefix(len + skip);
  }
  buffer_.append(rest.data(), rest.size());
  if (buffer_.size() > kMaxLineBytes) return fail("SSE line exceeds " + std::to_string(kMaxLineBytes) + " bytes");
  return events_.size() - before;
}

std::optional<uint64_t> parse_retry_after_ms(std::string_view s) {
  if (!text::is_valid_utf8(s)) return std::nullopt;
  s = text::trim(s);
  if (s.empty() || s == "+" || s == "-") return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v > kMax / 1000) return kMax;
  return v * 1000;
}

bool is_visible_ascii_or_tab(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<uint64_t> retry_after_from_header(const std::optional<std::string>& value) {
  if (!value || !is_visible_ascii_or_tab(*value)) return std::nullopt;
  return parse_retry_after_ms(*value);
}

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms,
                             std::string provider_id) {
  switch (status) {
    case 400:
    case 422: return AdapterError::query_invalid(std::move(provider_id), std::move(body));
    case 401:
    case 403: return AdapterError::key_invalid(std::move(provider_id));
    case 402:
    case 529: return AdapterError::quota_exhausted(std::move(provider_id));
    case 429: return AdapterError::rate_limited(std::move(provider_id), retry_after_ms);
    default: return AdapterError::transient(std::move(provider_id), status);
  }
}

std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

}  // namespace zv::services::external_http
