#pragma once
// One month of the audit vault as a PDF: a summary, the entries grouped by
// day with each day's chain status, and a certificate whose digest covers
// the month's raw day files.
#include <string>

#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::audit_pdf_batch {

Result<std::string> render_audit_vault_batch_pdf(const AuditBatchPdfInput& input, const Clock& clock = system_now_ms);

}  // namespace zv::services::export_renderer::audit_pdf_batch
