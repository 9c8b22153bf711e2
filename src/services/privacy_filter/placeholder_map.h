#pragma once
// The scrub's plumbing of placeholders and the maps that hold them, inside
// the scrub (scrub.h is what callers use): a placeholder's label and counter
// read back from its key, and the hashes a result carries of its map and its
// clean text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter::scrub::detail {

// The label of a "[LABEL_NN]" key and its counter, when the key has that shape.
struct KeyParts {
  std::string label;
  std::optional<uint32_t> counter;
  bool bracketed = false;
};

KeyParts split_key(std::string_view key);

// Sets the result's hashes of its map (map_json) and of its clean text.
void finish_hashes(ScrubResult& r);

}  // namespace zv::services::privacy_filter::scrub::detail
