#pragma once
// One chat turn as the gateway sends it, and what comes back.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/cancel_signal.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::services::inference_gateway {

inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:11434";

enum class InferenceRole { System, User, Assistant };
enum class InferenceProtocol { Chat, Generate };

std::string_view role_text(InferenceRole r);
std::string_view protocol_text(InferenceProtocol p);

struct InferenceMessage {
  InferenceRole role = InferenceRole::User;
  std::string content;
};

struct InferenceOptions {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<uint32_t> num_predict;
  std::optional<std::vector<std::string>> stop;
};

// Readers for the interface's JSON; errors are the reader's texts.
Result<InferenceRole> role_from_json(const Json& j);
Result<InferenceProtocol> protocol_from_json(const Json& j);
Result<InferenceMessage> message_from_json(const Json& j);
Result<std::vector<InferenceMessage>> messages_from_json(const Json& j);
Result<InferenceOptions> options_from_json(const Json& j);

// One chat message as the request body writes it: {"content":…,"role":…}.
std::string message_json(std::string_view role, std::string_view content);

// A 32-bit float as the double it widens to; non-finite values as null.
Json widened(float f);

// How long a stream may wait on the runtime. It has no overall limit: an
// answer may run as long as it keeps arriving.
struct StreamLimits {
  // The runtime writes the answer's head with its first token, so this wait
  // covers loading the model (a sync allows two minutes for that alone) and
  // reading the whole conversation before the first token, which on a CPU
  // takes a while for a long chat.
  long head_timeout_ms = 180000;
  // Fewer than `stall_min_bytes` in this many seconds ends the stream: a
  // runtime that drips a byte now and then has stopped answering as surely
  // as a silent one. A token's line is some hundred bytes, so the slowest
  // model still brings that much in a few minutes.
  long stall_timeout_s = 300;
  long stall_min_bytes = 1024;
};

struct InferenceRequest {
  std::string request_id;
  std::string model;
  std::vector<InferenceMessage> messages;
  // A chat's messages already written as the body's JSON (one message_json
  // text each), sent instead of `messages`: a long conversation kept in the
  // core is neither encoded again for every turn nor joined into one copy;
  // the texts are shared with the store that keeps them for the next request.
  std::optional<std::vector<std::shared_ptr<const std::string>>> encoded_messages;
  InferenceOptions options;
  std::optional<std::string> base_url;
  InferenceProtocol protocol = InferenceProtocol::Chat;
  // The user's stop of the chat turn this request serves: set before the
  // request went out, nothing is sent; set later, the exchange ends.
  std::shared_ptr<CancelSignal> stop;
  // The product keeps the defaults; tests shorten them.
  StreamLimits limits;
};

struct InferenceChunk {
  enum class Kind { Token, Done } kind;
  std::string text;      // Token: never empty
  uint32_t total = 0;    // Done: the runtime's token count
  static InferenceChunk token(std::string t) { return {Kind::Token, std::move(t), 0}; }
  static InferenceChunk done(uint32_t n) { return {Kind::Done, {}, n}; }
};

struct InferenceError {
  enum class Kind { Unreachable, HttpStatus, InvalidResponse, Aborted, TimedOut } kind;
  std::string text;       // Unreachable, InvalidResponse, TimedOut
  uint16_t status = 0;    // HttpStatus
  bool unsent = false;    // Aborted before the request was written: the runtime never had it
  bool answered = false;  // TimedOut once the answer's head had come

  static InferenceError unreachable(std::string t) { return {Kind::Unreachable, std::move(t), 0}; }
  static InferenceError http_status(uint16_t s) { return {Kind::HttpStatus, {}, s}; }
  static InferenceError invalid_response(std::string t) { return {Kind::InvalidResponse, std::move(t), 0}; }
  static InferenceError aborted(bool unsent = false) { return {Kind::Aborted, {}, 0, unsent}; }
  // The runtime had the request but its head or its answer's bytes came
  // too slowly (StreamLimits).
  static InferenceError timed_out(std::string t, bool answered) {
    return {Kind::TimedOut, std::move(t), 0, false, answered};
  }

  std::string_view code() const;
  std::string_view stage() const;
  std::string detail() const;
};

using InferenceItem = std::variant<InferenceChunk, InferenceError>;

}  // namespace zv::services::inference_gateway
