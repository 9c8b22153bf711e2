/*
 * Turns the JSON of a persona argument into a CustomPersona, stopping at the first fault with a
 * message that names it. One generic walker, read_record, handles both the record and its nested
 * prompts; each caller gives it a field table and a callback that stores field i. The index is the
 * only link between the two, so a table and its slots must keep the same order.
 */
#include "commands/personas/persona_record.h"

#include <array>
#include <string_view>

#include "base/json_read.h"

namespace zv::commands::personas {

namespace {

using state::persona_store::CustomPersona;
using state::persona_store::PersonaPrompts;

// A field that isn't required may be absent, but when present its value is still stored through
// the callback and can fail there.
struct Field {
  std::string_view key;
  bool required;
};

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// Walks an object in its own key order (so the first bad value met is the
// one reported) or an array by position, then names the first required field
// left unset. `set(i, value)` stores field i.
template <size_t N, class Set>
Status read_record(const Json& v, std::string_view name, const std::array<Field, N>& fields, Set set) {
  // Starts all false; only a successful store marks a field as seen.
  std::array<bool, N> seen{};
  std::string expected = "struct " + std::string(name);
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].key != it.key()) continue;
        // A bad value returns before the missing-key pass, so {"icon": 5} is reported for the
        // callback's error on icon, not for the absent id.
        if (auto st = set(i, *it); !st) return st;
        seen[i] = true;
      }
    }
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) return fail(missing(fields[i].key));
    }
    return {};
  }
  if (v.is_array()) {
    for (size_t i = 0; i < N; ++i) {
      if (i < v.size()) {
        if (auto st = set(i, v[i]); !st) return st;
      } else if (fields[i].required) {
        // With two prompts in the array, i reaches 2 and the error reads "invalid length 2,
        // expected struct PersonaPromptsFile with 3 elements".
        return fail("invalid length " + std::to_string(i) + ", expected " + expected + " with " +
                    std::to_string(N) + " elements");
      }
    }
    // Surplus elements are refused only after the first N have been stored, so a bad value among
    // those is reported first.
    if (v.size() > N) return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return {};
  }
  return fail(jsonread::invalid_type(v, expected));
}

Status read_string(const Json& v, std::string& out) {
  ZV_TRY(s, jsonread::as_string(v));
  out = std::move(s);
  return {};
}

Result<PersonaPrompts> read_prompts(const Json& v) {
  static constexpr std::array<Field, 3> kFields{{{"answerer", true}, {"planner", true}, {"revoicer", true}}};
  PersonaPrompts p;
  std::array<std::string*, 3> slots{&p.answerer, &p.planner, &p.revoicer};
  ZV_TRY(read_record(v, "PersonaPromptsFile", kFields,
                     [&](size_t i, const Json& x) { return read_string(x, *slots[i]); }));
  return p;
}

}  // namespace

Result<CustomPersona> read_custom_persona(const Json& value) {
  static constexpr std::array<Field, 7> kFields{{{"id", true},
                                                 {"displayName", true},
                                                 {"icon", true},
                                                 {"colorAccent", true},
                                                 {"description", false},
                                                 {"shortDescriptor", false},
                                                 {"prompts", true}}};
  CustomPersona p;
  // Slots 0 to 5 match the first six entries of kFields; index 6, prompts, falls past the end and
  // goes to read_prompts.
  std::array<std::string*, 6> strings{&p.id, &p.display_name, &p.icon, &p.color_accent, &p.description,
                                      &p.short_descriptor};
  ZV_TRY(read_record(value, "CustomPersonaFile", kFields, [&](size_t i, const Json& x) -> Status {
    if (i < strings.size()) return read_string(x, *strings[i]);
    ZV_TRY(prompts, read_prompts(x));
    p.prompts = std::move(prompts);
    return {};
  }));
  return p;
}

}  // namespace zv::commands::personas
