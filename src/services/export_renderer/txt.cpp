#include "services/export_renderer/txt.h"

#include "services/export_renderer/strfmt.h"

#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer::txt {

std::string build_attrib(const ExportMessage& message) {
  bool has_model = message.model_name && !message.model_name->empty();
  bool has_persona = message.persona_name && !message.persona_name->empty();
  if (has_model && has_persona) return fmt("  ({} \u00b7 {})", *message.model_name, *message.persona_name);
  if (has_model) return fmt("  ({})", *message.model_name);
  if (has_persona) return fmt("  (persona: {})", *message.persona_name);
  return {};
}

std::string message_header(const ExportMessage& message) {
  if (message.unreadable) return fmt("[unreadable]  {}", *message.unreadable);
  return fmt("[{}]  {}{}", utils::utc_timestamp(message.timestamp_ms), message.role, build_attrib(message));
}

std::string render_session_txt(const SessionExportInput& input, const Clock& clock) {
  const uint64_t now = clock();
  const std::string rule = std::string(72, '=') + "\n";
  std::string out;
  out += rule;
  out += input.is_interaction_log ? "  ZARN VANTOR \u2014 INTERACTION LOG (VAULT B)\n"
                                  : "  ZARN VANTOR \u2014 SESSION TRANSCRIPT\n";
  out += rule;
  utils::push_meta(out, "Session ID", input.session_id);
  utils::push_meta(out, "Title", input.title);
  utils::push_meta(out, "Created", utils::format_ts_dual(input.created_ms, input.locale));
  utils::push_meta(out, "Exported", utils::format_ts_dual(now, input.locale));
  utils::push_meta(out, "Messages", std::to_string(input.messages.size()));
  utils::push_meta(out, "Personas", utils::join_or_dash(utils::collect_personas(input.messages)));
  utils::push_meta(out, "Models", utils::join_or_dash(utils::collect_models(input.messages)));
  utils::push_meta(out, "Locale", input.locale);
  utils::push_meta(out, "System", "Zarn Vantor v0.1.0");
  if (input.locale == "th")
    utils::push_meta(out, "Buddhist Year",
                     fmt("\u0e1e.\u0e28. {}", utils::utc_parts(static_cast<int64_t>(now / 1000)).year + 543));
  out += rule;
  out += "\n";
  for (size_t i = 0; i < input.messages.size(); ++i) {
    const ExportMessage& m = input.messages[i];
    if (i) out += "\n";
    out += message_header(m) + "\n";
    std::string_view content = m.content;
    for (;;) {
      size_t lf = content.find('\n');
      out += "  ";
      out += content.substr(0, lf);
      out += "\n";
      if (lf == std::string_view::npos) break;
      content.remove_prefix(lf + 1);
    }
  }
  if (!input.messages.empty()) out += "\n";
  out += rule;
  out += fmt("  END \u2014 {} messages | Zarn Vantor local {} export\n", input.messages.size(),
                     input.is_interaction_log ? "interaction-log" : "session");
  out += rule;
  return out;
}

}  // namespace zv::services::export_renderer::txt
