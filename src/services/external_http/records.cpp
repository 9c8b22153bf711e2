/*
 * Builds the adapter errors and writes the shared records as JSON. The error factories go through
 * make and with_detail, which set only the fields that belong to a kind; the writer for errors
 * then picks its third member by that same kind. A delta is written as its kind, its turn id and
 * the members that DeltaWriter adds for the active variant, with nested records going through
 * their own to_json. Keys are inserted in the order in which they are to appear.
 */
#include "services/external_http/records.h"

#include <algorithm>
#include <vector>

namespace zv::services::external_http {

namespace {

// Writes an unknown count as null, which keeps it distinct from a known 0.
Json opt(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// The switch has no default, so compilers that warn about unhandled enum values will point here
// when a kind is added. The return after it only serves values outside the enum.
const char* kind_text(AdapterError::Kind k) {
  switch (k) {
    case AdapterError::Kind::KeyInvalid: return "key_invalid";
    case AdapterError::Kind::QueryInvalid: return "query_invalid";
    case AdapterError::Kind::RateLimited: return "rate_limited";
    case AdapterError::Kind::QuotaExhausted: return "quota_exhausted";
    case AdapterError::Kind::Transient: return "transient";
    case AdapterError::Kind::Network: return "network";
    case AdapterError::Kind::WireFormat: return "wire_format";
    case AdapterError::Kind::NotConfigured: return "not_configured";
  }
  return "transient";
}

// Fields not set by the caller keep their defaults. That matters because equality compares all
// fields, including those the kind does not use.
AdapterError make(AdapterError::Kind k, std::string provider) {
  AdapterError e;
  e.kind = k;
  e.provider_id = std::move(provider);
  return e;
}

AdapterError with_detail(AdapterError::Kind k, std::string provider, std::string detail) {
  AdapterError e = make(k, std::move(provider));
  e.detail = std::move(detail);
  return e;
}

}  // namespace

AdapterError AdapterError::key_invalid(std::string p) { return make(Kind::KeyInvalid, std::move(p)); }
AdapterError AdapterError::query_invalid(std::string p, std::string d) {
  return with_detail(Kind::QueryInvalid, std::move(p), std::move(d));
}
// An empty wait means the provider gave no delay; it is later written as null.
AdapterError AdapterError::rate_limited(std::string p, std::optional<uint64_t> wait) {
  AdapterError e = make(Kind::RateLimited, std::move(p));
  e.retry_after_ms = wait;
  return e;
}
AdapterError AdapterError::quota_exhausted(std::string p) { return make(Kind::QuotaExhausted, std::move(p)); }
AdapterError AdapterError::transient(std::string p, uint16_t status) {
  AdapterError e = make(Kind::Transient, std::move(p));
  e.http_status = status;
  return e;
}
AdapterError AdapterError::network(std::string p, std::string d) {
  return with_detail(Kind::Network, std::move(p), std::move(d));
}
AdapterError AdapterError::wire_format(std::string p, std::string d) {
  return with_detail(Kind::WireFormat, std::move(p), std::move(d));
}
AdapterError AdapterError::not_configured(std::string p, std::string d) {
  return with_detail(Kind::NotConfigured, std::move(p), std::move(d));
}

Json to_json(const StopReason& r) {
  Json j = Json::object();
  switch (r.kind) {
    case StopReason::Kind::EndTurn: j["kind"] = "end_turn"; break;
    case StopReason::Kind::MaxTokens: j["kind"] = "max_tokens"; break;
    case StopReason::Kind::StopSequence: j["kind"] = "stop_sequence"; break;
    case StopReason::Kind::ToolUse: j["kind"] = "tool_use"; break;
    case StopReason::Kind::SafetyFilter: j["kind"] = "safety_filter"; break;
    // The only kind with a second member; the others are fully told by their name.
    case StopReason::Kind::Other:
      j["kind"] = "other";
      j["reason"] = r.reason;
      break;
  }
  return j;
}

Json to_json(const Usage& u) {
  Json j = Json::object();
  j["inputTokens"] = opt(u.input_tokens);
  j["outputTokens"] = opt(u.output_tokens);
  j["cacheReadTokens"] = opt(u.cache_read_tokens);
  j["cacheCreationTokens"] = opt(u.cache_creation_tokens);
  return j;
}

Json to_json(const SearchUsage& u) {
  Json j = Json::object();
  j["creditsConsumed"] = opt(u.credits_consumed);
  j["rateLimitRemaining"] = opt(u.rate_limit_remaining);
  return j;
}

// Each kind has its own shape: a rejected key or spent quota has no third member, a rate limit has
// retry_after_ms, a transient failure has http_status.
Json to_json(const AdapterError& e) {
  Json j = Json::object();
  j["kind"] = kind_text(e.kind);
  j["provider_id"] = e.provider_id;
  switch (e.kind) {
    case AdapterError::Kind::KeyInvalid:
    case AdapterError::Kind::QuotaExhausted: break;
    case AdapterError::Kind::RateLimited: j["retry_after_ms"] = opt(e.retry_after_ms); break;
    case AdapterError::Kind::Transient: j["http_status"] = e.http_status; break;
    // Covers QueryInvalid, Network, WireFormat and NotConfigured; detail is written even when
    // empty. A new kind would land here too unless given its own case.
    default: j["detail"] = e.detail; break;
  }
  return j;
}

// Rebuilds the record with sorted keys. A transient error, written as kind, provider_id,
// http_status, comes out as http_status, kind, provider_id.
Json to_error_value(const AdapterError& e) {
  Json record = to_json(e);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = record[k];
  return out;
}

// A count of 0 is still a count, so usage holding only zeros is kept; it is dropped only when all
// four are unset.
std::optional<Usage> usage_if_any(const Usage& u) {
  if (u.empty()) return std::nullopt;
  return u;
}

namespace {

// Adds the members of one delta body to an object that already holds kind and turn_id. std::visit
// needs an overload for every alternative, so a new one without a writer does not compile.
struct DeltaWriter {
  Json& j;
  void operator()(const StreamStart& v) {
    j["provider_id"] = v.provider_id;
    j["model"] = v.model;
  }
  void operator()(const TextChunk& v) { j["text"] = v.text; }
  void operator()(const ThinkingChunk& v) { j["text"] = v.text; }
  void operator()(const ToolCallStart& v) {
    j["tool_id"] = v.tool_id;
    j["name"] = v.name;
  }
  void operator()(const ToolCallArgsChunk& v) {
    j["tool_id"] = v.tool_id;
    j["args_chunk"] = v.args_chunk;
  }
  void operator()(const ToolCallEnd& v) { j["tool_id"] = v.tool_id; }
  void operator()(const Citation& v) {
    j["url"] = v.url;
    j["title"] = v.title ? Json(*v.title) : Json(nullptr);
    j["start_index"] = v.start_index;
    j["end_index"] = v.end_index;
  }
  // A ping has nothing beyond kind and turn id, but the overload must exist.
  void operator()(const Ping&) {}
  void operator()(const StreamEnd& v) {
    j["stop_reason"] = to_json(v.stop_reason);
    j["usage"] = v.usage ? to_json(*v.usage) : Json(nullptr);
  }
  // Nests the record form of the error, not the key-sorted form of to_error_value.
  void operator()(const StreamError& v) { j["error"] = to_json(v.error); }
};

// Indexed by the variant's position, so the names must stay in the order of the alternatives in
// NormalizedDelta: index 3 is ToolCallStart and "tool_call_start". Reordering one side alone would
// mislabel deltas without a compile error.
constexpr const char* kDeltaKinds[] = {"stream_start",         "text_chunk",    "thinking_chunk", "tool_call_start",
                                       "tool_call_args_chunk", "tool_call_end", "citation",       "ping",
                                       "stream_end",           "stream_error"};

}  // namespace

Json to_json(const NormalizedDelta& d) {
  Json j = Json::object();
  j["kind"] = kDeltaKinds[d.body.index()];
  j["turn_id"] = d.turn_id;
  std::visit(DeltaWriter{j}, d.body);
  return j;
}

}  // namespace zv::services::external_http
