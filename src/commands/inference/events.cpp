/*
 * Builds the JSON objects sent on the inference stream's event, each carrying its type and the
 * request id by which a receiver can tell streams apart.
 */
#include "commands/inference/events.h"

namespace zv::commands::inference {

Json token_event(const std::string& request_id, const std::string& text) {
  Json j = Json::object();
  j["type"] = "token";
  j["requestId"] = request_id;
  j["text"] = text;
  return j;
}

Json done_event(const std::string& request_id, uint32_t total_tokens) {
  Json j = Json::object();
  j["type"] = "done";
  j["requestId"] = request_id;
  j["totalTokens"] = total_tokens;
  return j;
}

Json aborted_event(const std::string& request_id, const std::string& reason, bool unsent) {
  Json j = Json::object();
  j["type"] = "aborted";
  j["requestId"] = request_id;
  j["reason"] = reason;
  // Left out when false, so a receiver must read a missing key as a request that may have been
  // sent.
  if (unsent) j["unsent"] = true;
  return j;
}

Json error_event(const std::string& request_id, std::string_view code, const std::string& message) {
  Json j = Json::object();
  j["type"] = "error";
  j["requestId"] = request_id;
  j["code"] = code;
  j["message"] = message;
  return j;
}

}  // namespace zv::commands::inference
