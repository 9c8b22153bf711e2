#pragma once
// The scrub with its round-trip map stored, and the reverse step that reads
// the map once and deletes it: the whole of the scrub and reverse-substitute
// commands' work, below <data dir>/vault.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/result.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter {

// Entity spans for `text` from a model other than the built-in one.
using SpanSource =
    std::function<Result<std::vector<scrub::SpanRecord>>(const std::string& text, const std::string& model)>;

struct ScrubAndStoreRequest {
  std::string text;
  std::string session_id;
  std::string turn_id;
  std::string profile_id;
  std::vector<std::string> active_layers;
  // The sidecar model to add spans from, when not the built-in rules alone.
  std::optional<std::string> sidecar_model;
};

// Refuses ids that would lead the map file out of its folder before any other
// work ("invalid_id: ..."), scrubs with the layers and the user's enabled
// custom patterns of the saved state, adds the sidecar's spans
// when a sidecar model is named (a sidecar failure is logged and the
// rule-based result kept), and stores a non-empty map encrypted under the
// profile's credential.
Result<ScrubResult> scrub_and_store(AppHandle& app, const ScrubAndStoreRequest& request, const SpanSource& sidecar);

// Puts the stored values back into `text` and deletes the map; nothing when
// there is no map.
Result<std::optional<scrub::ReverseResult>> reveal_and_forget(AppHandle& app, const std::string& text, const std::string& session_id,
                                                              const std::string& turn_id, const std::string& profile_id);

}  // namespace zv::services::privacy_filter
