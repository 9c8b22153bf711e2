/*
 * Asks the local runtime over HTTP to delete one model and turns each way this can fail into a
 * coded error. The request goes out only after both identifiers pass validation and a preflight
 * gets an answer. The status line alone decides success; a refusal's body is collected up to a cap
 * and classified by status and wording.
 */
#include "services/model_acquisition/runtime_delete.h"

#include "base/http_exchange.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "services/model_acquisition/lower.h"
#include "services/model_acquisition/validators.h"

namespace zv::services::model_acquisition {

using http::HttpFault;
using http::HttpHead;
using http::HttpRequest;
using http::http_exchange;

namespace {
constexpr size_t kErrorBodyCap = 1024 * 1024;
}

DeleteError classify_delete_http_error(uint16_t status, std::string_view body) {
  // The peer's text, quoted as the page's is.
  std::string b = quoted_part(body);
  if (status == 404) return coded("model_not_found", "ollama 404: " + b);
  std::string lower = lower_for_match(body);
  std::string msg = "ollama status " + std::to_string(status) + ": " + b;
  // Matching runs on the lower-cased body, so a 500 answering "No such model" also becomes
  // model_not_found.
  if (lower.find("not found") != std::string::npos || lower.find("no such") != std::string::npos)
    return coded("model_not_found", msg);
  return coded("unknown", msg);
}

std::expected<void, DeleteError> delete_runtime_model(const DeleteModelRequest& request,
                                                      const RuntimeEndpoint& endpoint) {
  ZV_TRY(safe_model_id(request.model_id));
  ZV_TRY(safe_registry_tag(request.registry_tag));
  if (auto unreachable = runtime_preflight(endpoint)) return std::unexpected(coded("ollama_unreachable", *unreachable));

  HttpRequest req;
  req.method = "DELETE";
  req.url = endpoint.base_url + "/api/delete";
  req.headers = {"Content-Type: application/json"};
  Json body = Json::object();
  body["model"] = request.registry_tag;
  req.body = dump_compact(body);
  req.total_timeout_ms = endpoint.delete_timeout_ms;
  req.direct = true;

  long status = 0;
  std::string answer;
  auto out = http_exchange(
      req, nullptr,
      [&](const HttpHead& head) {
        status = head.status;
        return status < 200 || status > 299;  // a success's body is not read
      },
      [&](std::string_view chunk) {
        // With 1,048,000 bytes held, 576 more fit. Once full, min makes the room 0 and later
        // chunks add nothing.
        answer.append(chunk.substr(0, kErrorBodyCap - std::min(kErrorBodyCap, answer.size())));
        return true;
      });
  if (out.fault == HttpFault::Init) return std::unexpected(coded("unknown", "http client init failed: " + out.error));
  if (!out.got_head) {
    bool unreachable = out.fault == HttpFault::Connect || out.fault == HttpFault::Timeout;
    return std::unexpected(coded(unreachable ? "ollama_unreachable" : "network", out.error));
  }
  // Tested ahead of out.ok(), because the head callback itself stops the exchange on success.
  if (status >= 200 && status <= 299) return {};
  std::string text = out.ok() ? utf8::decode_lossy(answer) : std::string();
  return std::unexpected(classify_delete_http_error(static_cast<uint16_t>(status), text));
}

}  // namespace zv::services::model_acquisition
