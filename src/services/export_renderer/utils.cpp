/*
 * Supplies the names and labels that the exports list in their headers. collect_models and
 * collect_personas walk the messages and pass each name through add_distinct, and join_or_dash
 * turns the resulting list into one line of text.
 */
#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer {

const char* day_status_label(DayChainStatus s) {
  switch (s) {
    case DayChainStatus::Verified: return "VERIFIED";
    case DayChainStatus::ChainTampered: return "CHAIN TAMPERED";
    // Leaves the switch for the final return, which also catches a value outside the enumeration.
    case DayChainStatus::Unanchored: break;
  }
  return "UNANCHORED";
}

}  // namespace zv::services::export_renderer

namespace zv::services::export_renderer::utils {

namespace {

// Compares with each name kept so far, so the first occurrence fixes the position: b, a, b gives
// b, a. The scan is linear, which suits short lists of names.
void add_distinct(std::vector<std::string>& out, std::string name) {
  if (name.empty()) return;
  for (const auto& o : out) {
    if (o == name) return;
  }
  out.push_back(std::move(name));
}

std::vector<std::string> collect(const std::vector<ExportMessage>& messages,
                                 const std::optional<std::string> ExportMessage::*field) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto& name = m.*field) add_distinct(out, *name);
  }
  return out;
}

}  // namespace

// Falls back to whichever part is present, so a missing model leaves no trailing slash; with both
// missing the result is empty and add_distinct drops it.
std::string author_name(const std::optional<std::string>& provider, std::string_view model) {
  if (!provider || provider->empty()) return std::string(model);
  if (model.empty()) return *provider;
  return *provider + "/" + std::string(model);
}

std::vector<std::string> collect_models(const std::vector<ExportMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    // A staged answer lists its stages' authors in place of the message's own, matching what
    // txt::authors prints for it.
    if (!m.stages.empty()) {
      for (const auto& s : m.stages) add_distinct(out, author_name(s.provider, s.model));
    } else {
      add_distinct(out, author_name(m.provider, m.model_name.value_or("")));
    }
  }
  return out;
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
