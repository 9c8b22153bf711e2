#pragma once
// The provider-neutral records through which the rest of the system sees every
// external chat and search provider alike: the streamed chat items, how a
// stream stopped, token usage, search usage and the one adapter error type.
// Their JSON forms are the interface's contract: keys in declaration order,
// absent optional values written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/json.h"

namespace zv::services::external_http {

struct StopReason {
  enum class Kind { EndTurn, MaxTokens, StopSequence, ToolUse, SafetyFilter, Other };
  Kind kind = Kind::EndTurn;
  std::string reason;  // Other only: the provider's own stop value, unchanged

  static StopReason end_turn() { return {Kind::EndTurn, {}}; }
  static StopReason of(Kind k) { return {k, {}}; }
  static StopReason other(std::string r) { return {Kind::Other, std::move(r)}; }
  bool operator==(const StopReason&) const = default;
};

struct Usage {
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::optional<uint64_t> cache_read_tokens;
  std::optional<uint64_t> cache_creation_tokens;

  bool empty() const { return !input_tokens && !output_tokens && !cache_read_tokens && !cache_creation_tokens; }
};

struct SearchUsage {
  std::optional<uint64_t> credits_consumed;
  std::optional<uint64_t> rate_limit_remaining;
};

struct AdapterError {
  enum class Kind { KeyInvalid, QueryInvalid, RateLimited, QuotaExhausted, Transient, Network, WireFormat, NotConfigured };
  Kind kind = Kind::Transient;
  std::string provider_id;
  std::string detail;                      // QueryInvalid, Network, WireFormat, NotConfigured
  std::optional<uint64_t> retry_after_ms;  // RateLimited
  uint16_t http_status = 0;                // Transient

  static AdapterError key_invalid(std::string provider);
  static AdapterError query_invalid(std::string provider, std::string detail);
  static AdapterError rate_limited(std::string provider, std::optional<uint64_t> retry_after_ms);
  static AdapterError quota_exhausted(std::string provider);
  static AdapterError transient(std::string provider, uint16_t status);
  static AdapterError network(std::string provider, std::string detail);
  static AdapterError wire_format(std::string provider, std::string detail);
  static AdapterError not_configured(std::string provider, std::string detail);

  bool operator==(const AdapterError&) const = default;
};

// One item of a streamed chat answer. Every item carries the turn id.
struct StreamStart {
  std::string provider_id;
  std::string model;
};
struct TextChunk {
  std::string text;
};
struct ThinkingChunk {
  std::string text;
};
struct ToolCallStart {
  std::string tool_id;
  std::string name;
};
struct ToolCallArgsChunk {
  std::string tool_id;
  std::string args_chunk;
};
struct ToolCallEnd {
  std::string tool_id;
};
struct Citation {
  std::string url;
  std::optional<std::string> title;
  uint64_t start_index = 0;
  uint64_t end_index = 0;
};
struct Ping {};
struct StreamEnd {
  StopReason stop_reason;
  std::optional<Usage> usage;
};
struct StreamError {
  AdapterError error;
};

struct NormalizedDelta {
  std::string turn_id;
  std::variant<StreamStart, TextChunk, ThinkingChunk, ToolCallStart, ToolCallArgsChunk, ToolCallEnd, Citation, Ping,
               StreamEnd, StreamError>
      body;

  bool is_terminal() const {
    return std::holds_alternative<StreamEnd>(body) || std::holds_alternative<StreamError>(body);
  }
};

Json to_json(const StopReason& r);
Json to_json(const Usage& u);
Json to_json(const SearchUsage& u);
// The record form: "kind", "provider_id", then the one further field.
Json to_json(const AdapterError& e);
// The IPC error value of the commands: the same members, keys in byte order.
Json to_error_value(const AdapterError& e);
Json to_json(const NormalizedDelta& d);

// Usage as the stream end carries it: null when no count at all was learned.
std::optional<Usage> usage_if_any(const Usage& u);

}  // namespace zv::services::external_http
