/*
 * Builds the JSON forms of stop reasons, usage, errors and stream items, plus two small value
 * helpers. Each function in delta starts from item(), which sets the kind and turn id, then adds
 * its own members. stream_end and stream_error embed the to_json results of the types above them.
 */
#include "services/external_http/types.h"

#include "base/quoted.h"
#include "base/utf8.h"

namespace zv::services::external_http {

namespace {
// An absent count is written as null, so its key is still present.
Json opt(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json item(std::string_view kind, std::string_view turn_id) {
  Json j = Json::object();
  j["kind"] = std::string(kind);
  j["turn_id"] = std::string(turn_id);
  return j;
}
}  // namespace

Json StopReason::to_json() const {
  // Indexed by the numeric value of kind: the names must keep the enum's order, and a new kind
  // needs a name here or the lookup reads past the array.
  static constexpr std::string_view kNames[] = {"end_turn", "max_tokens", "stop_sequence", "tool_use", "safety_filter",
                                                "other"};
  Json j = Json::object();
  j["kind"] = std::string(kNames[static_cast<int>(kind)]);
  if (kind == Kind::Other) j["reason"] = reason;
  return j;
}

Json Usage::to_json() const {
  Json j = Json::object();
  j["inputTokens"] = opt(input_tokens);
  j["outputTokens"] = opt(output_tokens);
  j["cacheReadTokens"] = opt(cache_read_tokens);
  j["cacheCreationTokens"] = opt(cache_creation_tokens);
  return j;
}

Json SearchUsage::to_json() const {
  Json j = Json::object();
  j["creditsConsumed"] = opt(credits_consumed);
  j["rateLimitRemaining"] = opt(rate_limit_remaining);
  return j;
}

Json AdapterError::to_json() const {
  // Bound to the order of Kind in the same way as the stop reasons. search_summary also takes its
  // error kind from these names.
  static constexpr std::string_view kNames[] = {"key_invalid", "query_invalid", "rate_limited", "quota_exhausted",
                                                "transient",   "network",       "wire_format",  "not_configured"};
  Json j = Json::object();
  j["kind"] = std::string(kNames[static_cast<int>(kind)]);
  // A provider the app knows has a short id; one it was only given (and
  // refuses) is quoted as any outside value is.
  j["provider_id"] = quoted_part(provider_id);
  // Each kind carries only the member that belongs to it; key_invalid and quota_exhausted add
  // none.
  switch (kind) {
    case Kind::QueryInvalid:
    case Kind::Network:
    case Kind::WireFormat:
    case Kind::NotConfigured:
      j["detail"] = detail;
      break;
    case Kind::RateLimited:
      j["retry_after_ms"] = opt(retry_after_ms);
      break;
    case Kind::Transient:
      j["http_status"] = http_status;
      break;
    default:
      break;
  }
  // Both flags are written only when true, so a reader must take a missing member as false. unsent
  // can accompany any kind.
  if (kind == Kind::Network && timed_out) j["timed_out"] = true;
  if (unsent) j[kUnsentMember] = true;
  return j;
}

// The round trip through sorted text yields a value whose members were inserted in key order,
// whatever order to_json used.
Json AdapterError::to_command_error() const { return Json::parse(dump_sorted_compact(to_json())); }

namespace delta {
Json stream_start(std::string_view t, std::string_view p, std::string_view model) {
  Json j = item("stream_start", t);
  j["provider_id"] = std::string(p);
  j["model"] = std::string(model);
  return j;
}
// TurnProgress::saw counts items by this exact kind; thinking chunks have another kind and stay
// out of tokens_emitted.
Json text_chunk(std::string_view t, std::string_view text) {
  Json j = item("text_chunk", t);
  j["text"] = std::string(text);
  return j;
}
Json thinking_chunk(std::string_view t, std::string_view text) {
  Json j = item("thinking_chunk", t);
  j["text"] = std::string(text);
  return j;
}
// The start, argument and end items of one call repeat the same tool_id, which is what ties the
// pieces together.
Json tool_call_start(std::string_view t, std::string_view id, std::string_view name) {
  Json j = item("tool_call_start", t);
  j["tool_id"] = std::string(id);
  j["name"] = std::string(name);
  return j;
}
Json tool_call_args_chunk(std::string_view t, std::string_view id, std::string_view args) {
  Json j = item("tool_call_args_chunk", t);
  j["tool_id"] = std::string(id);
  j["args_chunk"] = std::string(args);
  return j;
}
Json tool_call_end(std::string_view t, std::string_view id) {
  Json j = item("tool_call_end", t);
  j["tool_id"] = std::string(id);
  return j;
}
Json citation(std::string_view t, std::string_view url, std::optional<std::string_view> title, uint64_t start,
              uint64_t end) {
  Json j = item("citation", t);
  j["url"] = std::string(url);
  j["title"] = title ? Json(std::string(*title)) : Json(nullptr);
  j["start_index"] = start;
  j["end_index"] = end;
  return j;
}
Json ping(std::string_view t) { return item("ping", t); }
Json stream_end(std::string_view t, const StopReason& stop, const Usage& usage) {
  Json j = item("stream_end", t);
  j["stop_reason"] = stop.to_json();
  // Empty usage becomes a single null instead of an object full of nulls.
  j["usage"] = usage.empty() ? Json(nullptr) : usage.to_json();
  return j;
}
Json stream_error(std::string_view t, const AdapterError& e) {
  Json j = item("stream_error", t);
  j["error"] = e.to_json();
  return j;
}
}  // namespace delta

// Counts Unicode scalars, not bytes, so the cut does not split a character: for "héllo" and n = 2,
// i moves to 1 and then 3, giving "hé". A shorter text comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) utf8::next_scalar(text, i);
  return std::string(text.substr(0, i));
}

// Rounds to single precision and widens again, so 0.1 becomes about 0.100000001490116.
double widen_f32(double v) { return static_cast<double>(static_cast<float>(v)); }

}  // namespace zv::services::external_http
