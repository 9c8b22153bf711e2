/*
 * Writes coded errors as JSON, with a fixed text to fall back on.
 */
#include "services/model_acquisition/errors.h"

namespace zv::services::model_acquisition {

Json to_json(const CodedError& e) {
  Json j = Json::object();
  j["code"] = e.code;
  // Without a message the key is absent, not null: {"code":"cancelled"}.
  if (e.msg) j["msg"] = *e.msg;
  return j;
}

std::string to_payload_string(const CodedError& e) {
  try {
    return dump_compact(to_json(e));
  } catch (...) {
    return R"({"code":"unknown"})";
  }
}

}  // namespace zv::services::model_acquisition
