#pragma once
// The session (or one session's interaction-log) transcript as a PDF: a
// header page, the messages, and an integrity certificate carrying the
// SHA-256 of the canonical TXT rendering of the same input.
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::pdf {

Result<RenderedDocument> render_session_pdf(const SessionExportInput& input, const Clock& clock = system_now_ms);

// The session as the format names it: "pdf" above, anything else the TXT
// transcript.
Result<RenderedDocument> render_session_document(const SessionExportInput& input, std::string_view format,
                                                 const Clock& clock = system_now_ms);

}  // namespace zv::services::export_renderer::pdf
