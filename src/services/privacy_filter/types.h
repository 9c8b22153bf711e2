#pragma once
// Records shared by the scrubber, the span merge, the round-trip map store and
// the privacy commands.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zv::services::privacy_filter {

// Which pattern layers a scrub ran with; the two lists are always empty.
struct ActiveLayerManifest {
  std::vector<std::string> active_layers;
  std::vector<std::string> disabled_categories;
  std::vector<std::string> enabled_parser_overlays;
  std::string layer_hash;
};

Json manifest_to_json(const ActiveLayerManifest& m);
// Strict read: the four keys are required, others are ignored. The error is
// the reader's description ("missing field `layerHash`", ...).
Result<ActiveLayerManifest> manifest_from_json(const Json& j);

// One applied replacement. Never sent to the interface.
struct RedactionLogEntry {
  std::string name;
  std::string entity_type;
  std::string category;
  std::string layer;
  std::string placeholder;
  size_t start = 0;
};

// Placeholder -> replaced value, ascending byte order of the placeholders.
using RoundtripMap = std::map<std::string, std::string>;

struct ScrubResult {
  std::string clean_text;
  std::vector<RedactionLogEntry> redaction_log;
  std::string roundtrip_map_hash;
  std::string clean_query_hash;
  std::string query_hash;
  ActiveLayerManifest active_layer_manifest;
  RoundtripMap roundtrip_map;
  std::map<std::string, uint32_t> category_counts;
  uint32_t pii_count = 0;
};

}  // namespace zv::services::privacy_filter
