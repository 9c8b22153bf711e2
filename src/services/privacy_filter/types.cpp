/*
 * Turns the layer manifest into JSON and back, and hands out the numbers by which log entries
 * refer to their redaction sources. Both directions spell out the same four keys, so a key renamed
 * on one side must be renamed on the other.
 */
#include "services/privacy_filter/types.h"

#include "base/json_read.h"

namespace zv::services::privacy_filter {

Json manifest_to_json(const ActiveLayerManifest& m) {
  Json j = Json::object();
  j["activeLayers"] = m.active_layers;
  j["disabledCategories"] = m.disabled_categories;
  j["enabledParserOverlays"] = m.enabled_parser_overlays;
  j["layerHash"] = m.layer_hash;
  return j;
}

Result<ActiveLayerManifest> manifest_from_json(const Json& j) {
  if (!j.is_object()) return fail(jsonread::invalid_type(j, "struct ActiveLayerManifest"));
  ActiveLayerManifest m;
  // The lists are read in this order and before the hash, so when several members are bad the
  // first one here decides the error.
  for (auto [key, out] : {std::pair{"activeLayers", &m.active_layers},
                          std::pair{"disabledCategories", &m.disabled_categories},
                          std::pair{"enabledParserOverlays", &m.enabled_parser_overlays}}) {
    auto it = j.find(key);
    if (it == j.end()) return fail(std::string("missing field `") + key + "`");
    ZV_TRY(list, jsonread::as_string_list(*it));
    *out = std::move(list);
  }
  auto it = j.find("layerHash");
  if (it == j.end()) return fail("missing field `layerHash`");
  ZV_TRY(hash, jsonread::as_string(*it));
  m.layer_hash = std::move(hash);
  return m;
}

uint32_t ScrubResult::source_index(RedactionSource source) {
  // A source matches only when all its fields are equal. With two sources stored, a repeat of the
  // first answers 0 and a new one is appended as 2; appending leaves the indices already in the
  // log valid.
  for (size_t i = 0; i < redaction_sources.size(); ++i)
    if (redaction_sources[i] == source) return static_cast<uint32_t>(i);
  redaction_sources.push_back(std::move(source));
  return static_cast<uint32_t>(redaction_sources.size() - 1);
}

}  // namespace zv::services::privacy_filter
