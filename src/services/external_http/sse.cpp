/*
 * Cuts body bytes, however the chunks fall, into server-sent events, and turns a failed response
 * into an AdapterError. push_bytes splits its buffer into lines and hands each to take_line, which
 * gathers fields until an empty line queues the event. finish comes after the last chunk. After an
 * error the buffer still holds lines already taken, so the parser must not be fed again.
 */
#include "services/external_http/sse.h"

#include <limits>

#include "base/utf8.h"

namespace zv::services::external_http {

Result<std::size_t> SseParser::push_bytes(std::string_view chunk) {
  buffer_.append(chunk);
  std::size_t added = 0;
  std::size_t start = 0;
  // Resumes where the last push stopped, so a long line arriving in small chunks is not rescanned
  // from its start.
  std::size_t pos = scanned_;
  while (pos < buffer_.size()) {
    char c = buffer_[pos];
    if (c != '\r' && c != '\n') {
      ++pos;
      continue;
    }
    std::size_t end_len = 1;
    if (c == '\r') {
      // pos stays on the CR, so scanned_ points at it and the next push examines it again.
      if (pos + 1 == buffer_.size()) break;  // wait for the next byte
      if (buffer_[pos + 1] == '\n') end_len = 2;
    }
    if (auto st = take_line(std::string_view(buffer_).substr(start, pos - start), added); !st) {
      return fail(st.error());
    }
    pos += end_len;
    start = pos;
  }
  // Finished lines are dropped once, after the loop, and scanned_ is rebased: "data: x\n\nda"
  // leaves "da" with scanned_ at 2.
  buffer_.erase(0, start);
  scanned_ = pos - start;
  // A held CR is not part of the pending line's length.
  std::size_t pending = buffer_.size() - (!buffer_.empty() && buffer_.back() == '\r' ? 1 : 0);
  if (pending > kMaxLineBytes) {
    return fail("SSE line exceeds " + std::to_string(kMaxLineBytes) + " bytes");
  }
  return added;
}

Result<std::size_t> SseParser::finish() {
  std::size_t added = 0;
  // Without a held CR, an unfinished last line is not taken and adds no event.
  if (!buffer_.empty() && buffer_.back() == '\r') {
    std::string line = buffer_.substr(0, buffer_.size() - 1);
    buffer_.clear();
    scanned_ = 0;
    ZV_TRY(take_line(line, added));
  }
  return added;
}

Status SseParser::take_line(std::string_view raw, std::size_t& added) {
  if (raw.size() > kMaxLineBytes) return fail("SSE line exceeds " + std::to_string(kMaxLineBytes) + " bytes");
  if (raw.empty()) {
    if (!data_lines_.empty()) {
      SseEvent e;
      for (std::size_t i = 0; i < data_lines_.size(); ++i) {
        if (i) e.data.push_back('\n');
        e.data += data_lines_[i];
      }
      // Moving from the optional leaves it engaged, so the reset below is needed even after an
      // event was queued. It also drops the name of an event that had no data.
      e.event = std::move(event_name_);
      events_.push_back(std::move(e));
      ++added;
      data_lines_.clear();
      data_bytes_ = 0;
    }
    event_name_.reset();
    return {};
  }
  if (raw.front() == ':') return {};
  // Decoding waits for the whole line, so a character split across chunks is not replaced as
  // malformed.
  std::string line = utf8::decode_lossy(raw);
  std::string_view field = line, value;
  if (auto colon = line.find(':'); colon != std::string::npos) {
    field = std::string_view(line).substr(0, colon);
    value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // The extra byte stands for the joining newline and makes even empty data lines count towards
    // the limit.
    data_bytes_ += value.size() + 1;
    if (data_bytes_ > kMaxEventDataBytes) {
      return fail("SSE event data exceeds " + std::to_string(kMaxEventDataBytes) + " bytes");
    }
    data_lines_.emplace_back(value);
  } else if (field == "event") {
    event_name_ = std::string(value);
  }
  return {};
}

std::optional<uint64_t> parse_retry_after_ms(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t secs = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so secs cannot wrap. Digits beyond 64 bits give nullopt, while
    // only the conversion to milliseconds saturates; " +5 " gives 5000.
    if (secs > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    secs = secs * 10 + d;
  }
  if (secs > std::numeric_limits<uint64_t>::max() / 1000) return std::numeric_limits<uint64_t>::max();
  return secs * 1000;
}

std::optional<uint64_t> retry_after_from_header(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where
    // unsigned, they fail the second.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return parse_retry_after_ms(*value);
}

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms,
                             std::string provider_id) {
  switch (status) {
    case 400:
    case 422:
      return AdapterError::query_invalid(std::move(provider_id), std::move(body));
    case 401:
    case 403:
      return AdapterError::key_invalid(std::move(provider_id));
    case 402:
    case 529:
      return AdapterError::quota_exhausted(std::move(provider_id));
    case 429:
      return AdapterError::rate_limited(std::move(provider_id), retry_after_ms);
    default:
      return AdapterError::transient(std::move(provider_id), status);
  }
}

}  // namespace zv::services::external_http
