#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer {

const char* day_status_label(DayChainStatus s) {
  switch (s) {
    case DayChainStatus::Verified: return "VERIFIED";
    case DayChainStatus::ChainTampered: return "CHAIN TAMPERED";
    case DayChainStatus::Unanchored: break;
  }
  return "UNANCHORED";
}

}  // namespace zv::services::export_renderer

namespace zv::services::export_renderer::utils {

namespace {

std::vector<std::string> collect(const std::vector<ExportMessage>& messages,
                                 const std::optional<std::string> ExportMessage::*field) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    const auto& name = m.*field;
    if (!name || name->empty()) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == *name;
    if (!seen) out.push_back(*name);
  }
  return out;
}

}  // namespace

std::vector<std::string> collect_models(const std::vector<ExportMessage>& messages) {
  return collect(messages, &ExportMessage::model_name);
}

std::vector<std::string> collect_personas(const std::vector<ExportMessage>& messages) {
  return collect(messages, &ExportMessage::persona_name);
}

std::string join_or_dash(const std::vector<std::string>& names) {
  if (names.empty()) return "\u2014";
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace zv::services::export_renderer::utils
