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

// What made a replacement: a pattern row, a custom pattern or a sidecar
// category.
struct RedactionSource {
  std::string name;
  std::string entity_type;
  std::string category;
  std::string layer;
  bool operator==(const RedactionSource&) const = default;
};

// One applied replacement. Never sent to the interface. A dense text has a
// replacement every few dozen bytes, so an entry refers to its source and
// placeholder by index instead of holding copies.
struct RedactionLogEntry {
  uint32_t source = 0;       // index into ScrubResult::redaction_sources
  uint32_t placeholder = 0;  // index into ScrubResult::placeholders
  size_t start = 0;
};

// Placeholder -> replaced value, ascending byte order of the placeholders.
using RoundtripMap = std::map<std::string, std::string>;

struct ScrubResult {
  std::string clean_text;
  std::vector<RedactionLogEntry> redaction_log;
  std::vector<RedactionSource> redaction_sources;
  std::vector<std::string> placeholders;
  std::string roundtrip_map_hash;
  std::string clean_query_hash;
  std::string query_hash;
  ActiveLayerManifest active_layer_manifest;
  RoundtripMap roundtrip_map;
  std::map<std::string, uint32_t> category_counts;
  uint32_t pii_count = 0;

  const RedactionSource& source_of(const RedactionLogEntry& e) const { return redaction_sources[e.source]; }
  const std::string& placeholder_of(const RedactionLogEntry& e) const { return placeholders[e.placeholder]; }
  // The index of `source` in redaction_sources, added when new.
  uint32_t source_index(RedactionSource source);
};

}  // namespace zv::services::privacy_filter
