#pragma once
// Helpers shared by the TXT and PDF renderers: times (time_format.h), text
// layout (text_layout.h) and the names a header lists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/export_renderer/text_layout.h"
#include "services/export_renderer/time_format.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::utils {

// "{provider}/{model}", or the model alone when no provider is named.
std::string author_name(const std::optional<std::string>& provider, std::string_view model);

// Distinct non-empty names in first-seen order; the models as author_name
// names them, every stage's of an answer written in stages.
std::vector<std::string> collect_models(const std::vector<ExportMessage>& messages);
std::vector<std::string> collect_personas(const std::vector<ExportMessage>& messages);

// Joined with ", ", or "—" when there is none.
std::string join_or_dash(const std::vector<std::string>& names);

}  // namespace zv::services::export_renderer::utils
