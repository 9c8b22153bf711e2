#pragma once
// The canonical plain-text transcript of a session or of one session's
// interaction-log rows. The session PDF prints its SHA-256.
#include <string>

#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::txt {

// Who wrote the message: its author ("{provider}/{model}", or the model
// alone on a line that names no provider), or for an answer written in stages
// each stage and its author: "plan local/m, external p/x, re-voice local/m".
std::string authors(const ExportMessage& message);

// "  ({authors} · {persona})", "  ({authors})", "  (persona: {persona})" or "".
std::string build_attrib(const ExportMessage& message);

// The text printed under the header: the content, then for a failed turn
// "Error: {why}" on a line of its own (alone when no content came before).
std::string message_text(const ExportMessage& message);

// The line above a message's text: "[{time}]  {role}{attrib}", or for a line
// that could not be read "[unreadable]  {why}".
std::string message_header(const ExportMessage& message);

// The clock is read once, for the "Exported" line (and the Buddhist year).
std::string render_session_txt(const SessionExportInput& input, const Clock& clock = system_now_ms);

}  // namespace zv::services::export_renderer::txt
