#pragma once
// Provider-neutral records of external chat streams and web searches, and the
// one error type of every adapter. Their JSON forms are what the interface
// reads: items and errors with "kind" first and fields in declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zv::services::external_http {

struct StopReason {
  enum class Kind { EndTurn, MaxTokens, StopSequence, ToolUse, SafetyFilter, Other };
  Kind kind = Kind::EndTurn;
  std::string reason;  // only for Other
  Json to_json() const;
};

struct Usage {
  std::optional<uint64_t> input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens;
  bool empty() const { return !input_tokens && !output_tokens && !cache_read_tokens && !cache_creation_tokens; }
  Json to_json() const;
};

struct SearchUsage {
  std::optional<uint64_t> credits_consumed, rate_limit_remaining;
  Json to_json() const;
};

// The detail of the network error that ends a request of a turn the user
// stopped (a chat's terminal item, a search's failure).
inline constexpr const char* kStoppedDetail = "stopped by the user";
// The member a stopped chat's terminal item, or a stopped search's error,
// carries, set true, when the stop came before its request was written: the
// provider never had it, and the turn records no exchange and no search.
inline constexpr const char* kUnsentMember = "unsent";

struct AdapterError {
  enum class Kind { KeyInvalid, QueryInvalid, RateLimited, QuotaExhausted, Transient, Network, WireFormat, NotConfigured };
  Kind kind;
  std::string provider_id;
  std::string detail;                       // QueryInvalid, Network, WireFormat, NotConfigured
  std::optional<uint64_t> retry_after_ms;  // RateLimited
  uint16_t http_status = 0;                // Transient
  // A stopped request that was never written (a search's error tells it).
  bool unsent = false;
  // Network: the provider had the request and did not answer in time, which
  // is not a provider out of reach.
  bool timed_out = false;

  static AdapterError key_invalid(std::string p) { return {Kind::KeyInvalid, std::move(p), {}, {}, 0}; }
  static AdapterError query_invalid(std::string p, std::string d) { return {Kind::QueryInvalid, std::move(p), std::move(d), {}, 0}; }
  static AdapterError rate_limited(std::string p, std::optional<uint64_t> ms) { return {Kind::RateLimited, std::move(p), {}, ms, 0}; }
  static AdapterError quota_exhausted(std::string p) { return {Kind::QuotaExhausted, std::move(p), {}, {}, 0}; }
  static AdapterError transient(std::string p, uint16_t s) { return {Kind::Transient, std::move(p), {}, {}, s}; }
  static AdapterError network(std::string p, std::string d) { return {Kind::Network, std::move(p), std::move(d), {}, 0}; }
  static AdapterError network(std::string p, std::string d, bool timed_out) {
    AdapterError e = network(std::move(p), std::move(d));
    e.timed_out = timed_out;
    return e;
  }
  // The user's stop ended the request; `sent`: it had been written first.
  static AdapterError stopped(std::string p, bool sent) {
    AdapterError e = network(std::move(p), kStoppedDetail);
    e.unsent = !sent;
    return e;
  }
  static AdapterError wire_format(std::string p, std::string d) { return {Kind::WireFormat, std::move(p), std::move(d), {}, 0}; }
  static AdapterError not_configured(std::string p, std::string d) { return {Kind::NotConfigured, std::move(p), std::move(d), {}, 0}; }

  // "kind", "provider_id", then the alternative's field (the form inside a
  // "stream_error" item).
  Json to_json() const;
  // The same members in ascending key order: the error value of a command.
  Json to_command_error() const;
};

// Builders of the `NormalizedDelta` items, "kind" first.
namespace delta {
Json stream_start(std::string_view turn_id, std::string_view provider_id, std::string_view model);
Json text_chunk(std::string_view turn_id, std::string_view text);
Json thinking_chunk(std::string_view turn_id, std::string_view text);
Json tool_call_start(std::string_view turn_id, std::string_view tool_id, std::string_view name);
Json tool_call_args_chunk(std::string_view turn_id, std::string_view tool_id, std::string_view args_chunk);
Json tool_call_end(std::string_view turn_id, std::string_view tool_id);
Json citation(std::string_view turn_id, std::string_view url, std::optional<std::string_view> title, uint64_t start,
              uint64_t end);
Json ping(std::string_view turn_id);
Json stream_end(std::string_view turn_id, const StopReason& stop, const Usage& usage);
Json stream_error(std::string_view turn_id, const AdapterError& error);
}  // namespace delta

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// The double-precision value of the 32-bit float nearest to `v` (0.7 becomes
// 0.699999988079071), as request bodies carry floats received from the
// interface.
double widen_f32(double v);

}  // namespace zv::services::external_http
