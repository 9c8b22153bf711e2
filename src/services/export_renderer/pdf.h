#pragma once
// The session (or one session's interaction-log) transcript as a PDF: a
// header page, the messages, and an integrity certificate carrying the
// SHA-256 of the canonical TXT rendering of the same input.
#include <string>

#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::pdf {

Result<std::string> render_session_pdf(const SessionExportInput& input, const Clock& clock = system_now_ms);

}  // namespace zv::services::export_renderer::pdf
