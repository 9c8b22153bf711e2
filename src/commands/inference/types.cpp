/*
 * Reads a stream request from JSON, builds the events that report a stream's progress and end, and
 * keeps the cancel handles of running streams. A start inserts its handle under the request id and
 * shares a finished flag with the registry. Whoever first turns that flag from false to true
 * reports the end. The entry leaves the registry through `take`, which hands the cancel over, or
 * `drop_entry`, which discards it.
 */
#include "commands/inference/types.h"

#include "lib/json_read.h"

namespace zv::commands::inference {

Result<StartInferenceRequest> start_request_from_json(const Json& j) {
  static constexpr const char* kKeys[] = {"model",    "baseUrl",         "protocol",
                                          "messages", "options",         "persistenceMode",
                                          "verifiedInferenceModel"};
  Json obj;
  if (j.is_object()) {
    obj = j;
  } else if (j.is_array()) {
    // The count must match exactly, since the loop below pairs element i with key i; optional
    // fields still need a place, filled with null.
    if (j.size() != std::size(kKeys))
      return fail("invalid length " + std::to_string(j.size()) + ", expected struct StartInferenceRequest with 7 elements");
    obj = Json::object();
    for (size_t i = 0; i < std::size(kKeys); ++i) obj[kKeys[i]] = j[i];
  } else {
    return fail(jsonread::invalid_type(j, "struct StartInferenceRequest"));
  }
  StartInferenceRequest r;
  // Null and absent both give nullptr, so optional fields keep their empty default.
  auto present = [&](const char* key) -> const Json* {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  };
  auto model = obj.find("model");
  if (model == obj.end()) return fail("missing field `model`");
  auto m = jsonread::as_string(*model);
  if (!m) return fail(m.error());
  r.model = std::move(*m);
  if (auto v = present("baseUrl")) {
    auto s = jsonread::as_string(*v);
    if (!s) return fail(s.error());
    r.base_url = std::move(*s);
  }
  if (auto v = present("protocol")) {
    auto p = gw::protocol_from_json(*v);
    if (!p) return fail(p.error());
    r.protocol = *p;
  }
  // Required even when empty: a missing key fails here, while a null is left to the message reader
  // to judge.
  auto messages = obj.find("messages");
  if (messages == obj.end()) return fail("missing field `messages`");
  auto msgs = gw::messages_from_json(*messages);
  if (!msgs) return fail(msgs.error());
  r.messages = std::move(*msgs);
  if (auto v = present("options")) {
    auto o = gw::options_from_json(*v);
    if (!o) return fail(o.error());
    r.options = std::move(*o);
  }
  // Pairs each key with the member it fills, so both optional strings share one read and one error
  // path.
  for (auto [key, field] : {std::pair{"persistenceMode", &r.persistence_mode},
                            std::pair{"verifiedInferenceModel", &r.verified_inference_model}}) {
    if (auto v = present(key)) {
      auto s = jsonread::as_string(*v);
      if (!s) return fail(s.error());
      *field = std::move(*s);
    }
  }
  return r;
}

// `requestId` lets the receiver tell apart the tokens of streams running at once.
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

Json aborted_event(const std::string& request_id, const std::string& reason) {
  Json j = Json::object();
  j["type"] = "aborted";
  j["requestId"] = request_id;
  j["reason"] = reason;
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

// Registers a stream and returns the flag it shares with the entry. An id already present is
// replaced, and its old flag is no longer reachable from the registry.
FinishedFlag AbortRegistry::insert(const std::string& request_id, gw::CancelSender cancel) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Declared outside the locked block so that a replaced entry is destroyed after the mutex is
  // released.
  RegistryEntry old;
  {
    std::lock_guard lock(mu);
    auto& slot = entries[request_id];
    old = std::move(slot);
    slot = RegistryEntry{std::move(cancel), finished};
  }
  return finished;
}

// Removes the entry while handing it out, so of two callers racing for one id only the first gets
// the cancel; the other gets nullopt.
std::optional<std::pair<gw::CancelSender, FinishedFlag>> AbortRegistry::take(const std::string& request_id) {
  RegistryEntry entry;
  {
    std::lock_guard lock(mu);
    auto it = entries.find(request_id);
    if (it == entries.end()) return std::nullopt;
    entry = std::move(it->second);
    entries.erase(it);
  }
  // An entry without a cancel is already erased by now, yet is reported like an unknown id.
  if (!entry.cancel) return std::nullopt;
  return std::pair{std::move(*entry.cancel), std::move(entry.finished)};
}

// Does nothing for an id that `take` has already removed, so a stream can call it however it
// ended.
void AbortRegistry::drop_entry(const std::string& request_id) {
  // Declared before the lock: locals are destroyed in reverse order, so the mutex is released
  // before the entry's handle goes.
  RegistryEntry entry;
  std::lock_guard lock(mu);
  auto it = entries.find(request_id);
  if (it == entries.end()) return;
  entry = std::move(it->second);
  entries.erase(it);
}

// Locks for the read; the count may be outdated once returned.
size_t AbortRegistry::size() {
  std::lock_guard lock(mu);
  return entries.size();
}

}  // namespace zv::commands::inference
