#pragma once
// The built-in pattern table: 40 rows in priority order, grouped into privacy
// layers, each with an optional validator of the matched value. Built once on
// first use and only read afterwards.
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/privacy_filter/regex.h"

namespace zv::services::privacy_filter::patterns {

using Validator = bool (*)(std::string_view value);

// Finds more matches of a row in a text than its expression can tell, by
// code: [start, end) ranges, ascending and apart, added to `out`.
using Finder = void (*)(std::string_view text, std::vector<std::pair<size_t, size_t>>& out);

struct BuiltinPattern {
  std::string_view name;
  std::string_view entity_type;
  std::string_view category;
  std::string_view layer;
  std::string_view source;
  std::string_view status;
  std::string_view expression;  // the source text of `regex`
  Regex regex;
  Validator validator = nullptr;  // none: every match stands
  // Tried only at the places label_pass() lists (for_each_match_at).
  bool labelled = false;
  // None: the expression finds every match. Its matches are not validated;
  // those overlapping one of the expression's are left out.
  Finder finder = nullptr;
};

inline constexpr size_t kPatternCount = 40;

// The table, in priority order (a row's position is its priority index).
std::span<const BuiltinPattern> patterns();

// Matches wherever the label of a labelled row begins: every match of such a
// row begins at one of its match_starts.
const Regex& label_pass();

// What env readers take from the ENV_VAR_VALUE match at [start, end) of
// `text` beside the text replaced there: a double-quoted value with its
// escapes read (\" \\ \n \r \t; another backslash stays as written), kept in
// `owned`, and each line of a value that runs over several lines, as
// written and as read. The lines keep their line-end bytes and blanks.
void env_value_readings(std::string_view text, size_t start, size_t end, std::deque<std::string>& owned,
                        std::vector<std::string_view>& out);

// Layer list with "global" in front unless present, duplicates dropped.
std::vector<std::string> normalized_active_layers(std::span<const std::string> layers);

// SHA-256 over the sorted "active-layer|..." lines and the metadata lines of
// every row the normalised layers select.
std::string layer_hash(std::span<const std::string> layers);

// Validators.
bool valid_thai_13(std::string_view value);
bool luhn_valid(std::string_view value);
bool valid_ae_emirates_id(std::string_view value);
bool valid_ae_mobile_phone(std::string_view value);
bool valid_ae_fixed_phone(std::string_view value);
bool valid_ae_trn(std::string_view value);
bool valid_ae_tin(std::string_view value);
bool valid_sg_nric_fin(std::string_view value);
bool valid_sg_uen(std::string_view value);
bool valid_sg_local_phone(std::string_view value);
bool valid_sg_health_hrn(std::string_view value);
bool valid_thai_13_plus_suffix(std::string_view value);
bool valid_thai_labeled_13(std::string_view value);
bool valid_thai_national_id_labelled(std::string_view value);
bool valid_thai_local_phone(std::string_view value);
bool valid_th_health_hrn(std::string_view value);
bool valid_norway_identity_number(std::string_view value);
bool valid_norway_organization_number(std::string_view value);
bool valid_norway_local_phone(std::string_view value);
bool valid_norway_bank_account(std::string_view value);

}  // namespace zv::services::privacy_filter::patterns
