#pragma once
// The scrub and reverse-substitute commands and the helpers they share.
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "commands/dispatcher.h"
#include "base/result.h"
#include "services/privacy_filter/scrub.h"

namespace zv::commands::privacy_filter {

// "gliner_multi_pii_v1" becomes the regional model of the first country
// layer of the list (as sent); every other id stays as it is.
std::string resolve_regional_model_id(const std::string& model, const std::vector<std::string>& layers);

// "scrub-" and the wall-clock nanoseconds in lower-case hexadecimal.
std::string scrub_request_id();

// Asks the sidecar for entity spans in `text` and keeps those that lie on
// character boundaries inside it.
Result<std::vector<services::privacy_filter::scrub::SpanRecord>> run_sidecar_scrub(AppHandle& app,
                                                                                   const std::string& text,
                                                                                   const std::string& model);

// Scrubs a text or a conversation; a request {"checkPattern": source} answers
// {"ok": true} or {"ok": false, "reason": "too_long" | "does_not_compile" |
// "unsupported" | "too_slow", "detail", "maxChars"}, and {"scrubbedOf": {"sessionId",
// "turnId"}} the messages the last conversation scrub of that session kept.
// A request with "texts" instead of "text" scrubs each under the turn's map
// and answers "cleanTexts".
CmdResult privacy_filter_scrub(CommandContext& ctx);
CmdResult privacy_filter_reverse_substitute(CommandContext& ctx);

}  // namespace zv::commands::privacy_filter
