/*
 * Loads one model into the runtime by sending it an empty prompt with a keep-alive, and seals an
 * audit event once the runtime confirms. The IPC record is read first, then the keep-alive text is
 * turned into a number where it is one. Transport, nesting, parse and confirmation are checked in
 * that order, and a failure at one of them returns its text before anything is sealed. The outcome
 * of the seal does not change what the caller gets.
 */
#include "services/ai_runtime/sync.h"

#include <charconv>

#include "base/ids.h"
#include "base/json_members.h"
#include "base/json_read.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "state/audit_vault.h"

namespace zv::services::ai_runtime {

Result<SyncLocalModelRequest> sync_request_from_json(const Json& j) {
  Json obj;
  if (j.is_object()) {
    obj = j;
  } else if (j.is_array()) {
    // The array form has to name both fields, so a request without a keep-alive is ["m", null],
    // while the object form may leave the key out.
    if (j.size() != 2)
      return fail("invalid length " + std::to_string(j.size()) + ", expected struct SyncLocalModelRequest with 2 elements");
    obj = Json{{"model", j[0]}, {"keep_alive", j[1]}};
  } else {
    return fail(jsonread::invalid_type(j, "struct SyncLocalModelRequest"));
  }
  SyncLocalModelRequest r;
  auto model = obj.find("model");
  if (model == obj.end()) return fail("missing field `model`");
  ZV_TRY(m, jsonread::as_string_by<ids::model_name>(*model));
  r.model = std::move(m);
  // Absent and null mean the same: keep_alive stays empty and the sync falls back to "10m".
  if (auto ka = obj.find("keep_alive"); ka != obj.end() && !ka->is_null()) {
    ZV_TRY(s, jsonread::as_string(*ka));
    r.keep_alive = std::move(s);
  }
  return r;
}

// "600" and "+600" both become the number 600 and "-1" becomes -1, while "10m" stays text because
// of its last character. The plus is dropped since std::from_chars does not accept one.
Json keep_alive_value(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Catches the empty text and a lone sign, which the digit loop would let through.
  if (digits.empty()) return text;
  for (char c : digits)
    if (c < '0' || c > '9') return text;
  // Parse with the sign so that the most negative value still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Digits beyond 64 bits stay text: 9223372036854775808 is one too many, yet with a minus it
  // fits.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return text;
  return value;
}

Result<Json> sync_local_ai_model(AppHandle& app, const SyncLocalModelRequest& request, const Endpoint& endpoint) {
  std::string model(utf8::trim_whitespace(request.model));
  if (model.empty()) return fail("Model name is required before syncing a local brain.");
  Json body = Json::object();
  body["keep_alive"] = keep_alive_value(request.keep_alive.value_or("10m"));
  body["model"] = model;
  body["prompt"] = "";
  body["stream"] = false;
  auto reply = request_localhost_with_body(dump_sorted_compact(body), endpoint.limits.sync, endpoint);
  if (!reply) return fail("Ollama sync transport error: " + std::string(probe_error_name(reply.error())));
  // Depth is checked on the raw text, before the parser has to descend into it.
  if (nested_too_deep(*reply))
    return fail("Ollama sync parse error: " + std::string(kTooDeepMessage) + " (body bytes: " +
                std::to_string(reply->size()) + ")");
  auto read = read_json(*reply);
  if (!read.error.empty())
    return fail("Ollama sync parse error: " + read.error + " (body bytes: " + std::to_string(reply->size()) + ")");
  Json parsed = std::move(read.value);
  // Only the JSON boolean true confirms; a missing key or the string "true" is a refusal.
  if (!parsed.is_object() || !parsed.contains("done") || parsed["done"] != Json(true))
    return fail("Ollama did not confirm sync (done=false). Response snippet: " +
                quoted_part(*reply));
  Json result = Json::object();
  result["provider"] = "ollama";
  result["model"] = model;
  result["synced"] = true;
  result["message"] = "Ollama accepted the local brain sync request.";
  state::audit_vault::AuditSealRequest seal;
  seal.event_type = "audit.ai_runtime.model_synced";
  seal.risk_tier = "medium";
  seal.approved = true;
  // The vault's readers of this event take the model name and the result's
  // text from these two fields as they stand.
  seal.active_model_hash = model;
  seal.payload_hash = dump_compact(result);
  (void)state::audit_vault::seal(app, std::move(seal));
  return result;
}

}  // namespace zv::services::ai_runtime
