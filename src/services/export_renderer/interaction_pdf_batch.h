#pragma once
// One month of the interaction log as a PDF: a summary with a privacy notice,
// every row grouped by day (content cut to 500 characters), and a footer.
#include <string>

#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::interaction_pdf_batch {

Result<std::string> render_interaction_batch_pdf(const InteractionBatchPdfInput& input,
                                                 const Clock& clock = system_now_ms);

}  // namespace zv::services::export_renderer::interaction_pdf_batch
