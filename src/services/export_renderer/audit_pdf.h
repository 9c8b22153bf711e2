#pragma once
// Today's audit chain as a PDF: a summary with the chain's status, the table
// of entries (newest first) and a certificate with the raw file's SHA-256.
#include <string>

#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::audit_pdf {

Result<std::string> render_audit_vault_pdf(const AuditPdfInput& input, const Clock& clock = system_now_ms);

}  // namespace zv::services::export_renderer::audit_pdf
