#pragma once
// Custom personas and the built-in overrides as files in <data>/personas: one
// pretty-printed <id>.json per custom persona and builtin-overrides.json, the
// interface's own JSON text kept byte for byte.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::state::persona_store {

namespace fs = std::filesystem;

inline constexpr std::string_view kOverridesFile = "builtin-overrides.json";
// In the personas folder; held by every process around each create, update
// and delete (not a *.json file, so never listed).
inline constexpr std::string_view kLockFileName = "personas.lock";
// What the overrides read as before the interface first writes them.
inline constexpr std::string_view kDefaultOverrides = R"({"version":1,"overrides":{}})";

struct PersonaPrompts {
  std::string answerer;
  std::string planner;
  std::string revoicer;
};

struct CustomPersona {
  std::string id;
  std::string display_name;
  std::string icon;
  std::string color_accent;
  std::string description;
  std::string short_descriptor;
  PersonaPrompts prompts;
};

// The file's record, keys in their fixed order.
Json to_json(const CustomPersona& persona);

// "Failed to resolve app data directory: {}".
Result<fs::path> personas_dir(AppHandle& app);
Result<fs::path> init_dir(AppHandle& app);

struct ListEntry {
  std::string path;
  std::string raw;
};
// Every regular *.json file in directory order, overrides file included.
Result<std::vector<ListEntry>> list(AppHandle& app);

// Write a new persona ("id_collision" when one exists) or replace one
// ("not_found" when none does); both answer the file's path. The id follows
// its rule (base/ids.h), and what the persona shows is bounded in characters:
// displayName 1..=12, icon 1..=16, colorAccent 1..=32, description up to 200
// and shortDescriptor up to 64 ("field_required: icon", "field_too_long:
// displayName of 13 characters, at most 12").
Result<fs::path> create(AppHandle& app, const CustomPersona& persona);
Result<fs::path> update(AppHandle& app, const CustomPersona& persona);

// The persona's file as stored, or none when there is no such persona.
Result<std::optional<std::string>> read_persona_file(AppHandle& app, std::string_view id);

// False when there was no such persona.
Result<bool> remove(AppHandle& app, std::string_view id);

Result<std::string> overrides_read(AppHandle& app);
// Refuses anything that is not exactly one JSON value.
Status overrides_write(AppHandle& app, std::string_view raw);

// Opens the file manager on the directory holding `path`.
Status reveal_in_explorer(std::string_view path);

}  // namespace zv::state::persona_store
