#pragma once
// Helpers shared by the TXT and PDF renderers: times (time_format.h), text
// layout (text_layout.h) and the names a header lists.
#include <string>
#include <vector>

#include "services/export_renderer/text_layout.h"
#include "services/export_renderer/time_format.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::utils {

// Distinct non-empty names in first-seen order.
std::vector<std::string> collect_models(const std::vector<ExportMessage>& messages);
std::vector<std::string> collect_personas(const std::vector<ExportMessage>& messages);

// Joined with ", ", or "—" when there is none.
std::string join_or_dash(const std::vector<std::string>& names);

}  // namespace zv::services::export_renderer::utils
