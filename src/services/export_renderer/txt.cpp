/*
 * Builds a session's plain-text transcript in one string: a ruled header of metadata, the messages
 * in input order, and a ruled footer. For each message, message_header makes the top line, with
 * build_attrib and authors supplying the names in it, and message_text supplies the body, which is
 * then indented line by line. The helpers hold no state, and apart from the clock the text depends
 * on the input and the app's own formatting code.
 */
#include "services/export_renderer/txt.h"

#include "services/export_renderer/strfmt.h"

#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer::txt {

namespace {

std::string_view stage_label(std::string_view stage) {
  if (stage == "local_plan") return "plan";
  if (stage == "local_revoice") return "re-voice";
  return stage;
}

}  // namespace

// Stages take precedence: once there is one, the message's own provider and model are ignored.
// With no stages and neither name set the result is empty, which build_attrib treats as no author.
std::string authors(const ExportMessage& message) {
  if (message.stages.empty()) return utils::author_name(message.provider, message.model_name.value_or(""));
  std::string out;
  for (const auto& s : message.stages) {
    if (!out.empty()) out += ", ";
    out += fmt("{} {}", stage_label(s.stage), utils::author_name(s.provider, s.model));
  }
  return out;
}

std::string build_attrib(const ExportMessage& message) {
  const std::string who = authors(message);
  // A persona that is set but empty counts as absent, so no empty brackets or dangling separator
  // are printed.
  bool has_persona = message.persona_name && !message.persona_name->empty();
  if (!who.empty() && has_persona) return fmt("  ({} \u00b7 {})", who, *message.persona_name);
  if (!who.empty()) return fmt("  ({})", who);
  if (has_persona) return fmt("  (persona: {})", *message.persona_name);
  return {};
}

std::string message_text(const ExportMessage& message) {
  if (!message.error) return message.content;
  const std::string error = "Error: " + *message.error;
  return message.content.empty() ? error : message.content + "\n" + error;
}

std::string message_header(const ExportMessage& message) {
  // An unreadable line has no trustworthy time, role or author, so only the reason is shown; its
  // stored text still follows as the body.
  if (message.unreadable) return fmt("[unreadable]  {}", *message.unreadable);
  return fmt("[{}]  {}{}", utils::utc_timestamp(message.timestamp_ms), message.role, build_attrib(message));
}

std::string render_session_txt(const SessionExportInput& input, const Clock& clock) {
  // Read once up front so that the export time and the Buddhist year come from the same instant.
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
  utils::push_meta(out, "System", "Zarn Vantor v" + input.app_version);
  // The Buddhist year is the UTC year of the export plus 543, so 2024 prints as 2567.
  if (input.locale == "th")
    utils::push_meta(out, "Buddhist Year",
                     fmt("\u0e1e.\u0e28. {}", utils::utc_parts(static_cast<int64_t>(now / 1000)).year + 543));
  out += rule;
  out += "\n";
  for (size_t i = 0; i < input.messages.size(); ++i) {
    const ExportMessage& m = input.messages[i];
    if (i) out += "\n";
    out += message_header(m) + "\n";
    const std::string text = message_text(m);
    // A view into text, which must stay alive and unchanged while the loop below cuts lines off
    // the front.
    std::string_view content = text;
    // Runs at least once, so an empty message still gives one indented line. "a\nb" gives "  a"
    // and "  b", and a final line feed adds one more line holding just the indent.
    for (;;) {
      size_t lf = content.find('\n');
      out += "  ";
      out += content.substr(0, lf);
      out += "\n";
      if (lf == std::string_view::npos) break;
      content.remove_prefix(lf + 1);
    }
  }
  // Separates the last message from the footer; with no messages, the blank line after the header
  // already does so.
  if (!input.messages.empty()) out += "\n";
  out += rule;
  out += fmt("  END \u2014 {} messages | Zarn Vantor local {} export\n", input.messages.size(),
                     input.is_interaction_log ? "interaction-log" : "session");
  out += rule;
  return out;
}

}  // namespace zv::services::export_renderer::txt
