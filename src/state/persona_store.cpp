/*
 * Keeps custom personas as one JSON file each, beside an overrides file, in a folder under the
 * app's data directory. Creating and updating share one path: check the id and texts, make the
 * folder, take its lock, test for the file, then write it whole. Removal takes the same lock,
 * while reads take none and rely on files being replaced whole. Stored files are handed back as
 * text, without being parsed here.
 */
#include "state/persona_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/file_lock.h"
#include "base/fs_util.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/utf8.h"

namespace zv::state::persona_store {

namespace {

// stat follows symbolic links, so a link counts as its target and a dangling link as absent.
bool stat_follow(const fs::path& p, struct stat* st) { return ::stat(p.c_str(), st) == 0; }

bool path_exists(const fs::path& p) {
  struct stat st {};
  return stat_follow(p, &st);
}

// For the operations that write, and for init_dir. Reading and removing use personas_dir alone, so
// they never create the folder.
Result<fs::path> ensure_dir(AppHandle& app) {
  auto dir = personas_dir(app);
  if (!dir) return dir;
  if (auto made = fsx::create_dirs(*dir); !made) return fail("Failed to create personas directory: " + made.error());
  return dir;
}

// The id becomes part of a file name as it stands, so callers pass it through ids::persona_id
// first.
fs::path persona_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".json"); }

// A persona's presence is checked and then acted on; another process's
// create, update or delete between the two would be written over or undone.
Result<fsx::FileLock> lock_personas(const fs::path& dir) {
  auto lock = fsx::FileLock::acquire(dir / std::string(kLockFileName));
  if (!lock) return fail("Failed to lock personas: " + lock.error());
  return lock;
}

enum class WriteMode { Create, Replace };

// What a persona shows, bounded as the persona creator bounds it: the name
// on its card, a glyph or a short icon name, a colour and two short texts.
Status check_texts(const CustomPersona& p) {
  struct Rule {
    std::string_view field;
    const std::string* text;
    std::size_t min, max;  // characters
  };
  // The entries point into p and are tried in this order, so a persona breaking several rules is
  // reported for the first one.
  const Rule rules[] = {{"displayName", &p.display_name, 1, 12},
                        {"icon", &p.icon, 1, 16},
                        {"colorAccent", &p.color_accent, 1, 32},
                        {"description", &p.description, 0, 200},
                        {"shortDescriptor", &p.short_descriptor, 0, 64}};
  for (const auto& r : rules) {
    // Emptiness is judged in bytes but length in characters, so a 12-character name passes even
    // when its UTF-8 form takes 36 bytes.
    if (r.text->size() < r.min) return fail("field_required: " + std::string(r.field));
    if (std::size_t n = utf8::char_count(*r.text); n > r.max) {
      return fail("field_too_long: " + std::string(r.field) + " of " + std::to_string(n) + " characters, at most " +
                  std::to_string(r.max));
    }
  }
  return {};
}

Result<fs::path> write_persona(AppHandle& app, const CustomPersona& persona, WriteMode mode) {
  // Both checks come before anything touches the disk, so a refused persona leaves no folder or
  // lock file behind.
  ZV_TRY(ids::persona_id(persona.id));
  ZV_TRY(check_texts(persona));
  auto dir = ensure_dir(app);
  if (!dir) return dir;
  // held must stay in scope to the end, so that the lock covers both the presence test and the
  // write.
  ZV_TRY(held, lock_personas(*dir));
  auto path = persona_path(*dir, persona.id);
  bool present = path_exists(path);
  if (mode == WriteMode::Create && present) return fail("id_collision");
  if (mode == WriteMode::Replace && !present) return fail("not_found");
  auto written = fsx::atomic_write(path, dump_pretty(to_json(persona)));
  if (!written) return fail("Failed to write persona file: " + written.error());
  return path;
}

// Checks that a text is exactly one JSON value without building it, so a
// deeply nested text costs no memory; keeps the parser's message.
class JsonChecker {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Answering true tells the parser to go on; the values themselves are dropped.
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false ends the parse, and sax_parse then returns false, which is when
  // overrides_write reads error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = parse_error_text(ex);
    return false;
  }

  std::string error;
};

}  // namespace

Json to_json(const CustomPersona& p) {
  Json prompts = Json::object();
  prompts["answerer"] = p.prompts.answerer;
  prompts["planner"] = p.prompts.planner;
  prompts["revoicer"] = p.prompts.revoicer;
  Json j = Json::object();
  j["id"] = p.id;
  j["displayName"] = p.display_name;
  j["icon"] = p.icon;
  j["colorAccent"] = p.color_accent;
  j["description"] = p.description;
  j["shortDescriptor"] = p.short_descriptor;
  j["prompts"] = std::move(prompts);
  return j;
}

Result<fs::path> personas_dir(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return fail("Failed to resolve app data directory: " + data.error());
  return *data / "personas";
}

Result<fs::path> init_dir(AppHandle& app) { return ensure_dir(app); }

// A missing folder gives an empty list, not an error. An entry that cannot be read or is not UTF-8
// is skipped, so one bad file does not hide the others.
Result<std::vector<ListEntry>> list(AppHandle& app) {
  ZV_TRY(dir, personas_dir(app));
  std::vector<ListEntry> out;
  if (!path_exists(dir)) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return fail("Failed to read personas directory: " + fsx::os_error(errno));
  while (dirent* entry = ::readdir(handle.get())) {
    // name points into readdir's own storage, which the next call may overwrite; path and the list
    // entry hold copies.
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = dir / std::string(name);
    struct stat st {};
    if (!stat_follow(path, &st) || !S_ISREG(st.st_mode)) continue;
    // A file named just ".json" drops out too, because std::filesystem gives it an empty
    // extension.
    if (path.extension() != ".json") continue;
    auto raw = fsx::read_file(path);
    if (!raw || !utf8::is_valid(*raw)) continue;
    out.push_back(ListEntry{utf8::path_text(path), std::move(*raw)});
  }
  return out;
}

Result<fs::path> create(AppHandle& app, const CustomPersona& persona) {
  return write_persona(app, persona, WriteMode::Create);
}

Result<fs::path> update(AppHandle& app, const CustomPersona& persona) {
  return write_persona(app, persona, WriteMode::Replace);
}

// Absence is a success holding an empty optional; an id that breaks its rule or a failed read is
// an error.
Result<std::optional<std::string>> read_persona_file(AppHandle& app, std::string_view id) {
  ZV_TRY(ids::persona_id(id));
  ZV_TRY(dir, personas_dir(app));
  auto path = persona_path(dir, id);
  if (!path_exists(path)) return std::optional<std::string>();
  ZV_TRY(raw, fsx::read_file(path));
  return std::optional<std::string>(std::move(raw));
}

Result<bool> remove(AppHandle& app, std::string_view id) {
  ZV_TRY(ids::persona_id(id));
  ZV_TRY(dir, personas_dir(app));
  auto path = persona_path(dir, id);
  // The lock file lives in the personas folder, which this function does not create, so a missing
  // folder is answered before locking would need it.
  if (!path_exists(path)) return false;
  ZV_TRY(held, lock_personas(dir));
  // Tested again under the lock, since another process may have deleted the persona while this one
  // waited.
  if (!path_exists(path)) return false;
  if (::unlink(path.c_str()) != 0) return fail("Failed to delete persona file: " + fsx::os_error(errno));
  return true;
}

// Only an absent file reads as the default. One that is present but unreadable or not UTF-8 is an
// error, so damaged overrides are not taken for none.
Result<std::string> overrides_read(AppHandle& app) {
  ZV_TRY(dir, personas_dir(app));
  auto path = dir / std::string(kOverridesFile);
  if (!path_exists(path)) return std::string(kDefaultOverrides);
  auto raw = fsx::read_file(path);
  if (!raw) return fail("Failed to read overrides sidecar: " + raw.error());
  if (!utf8::is_valid(*raw)) return fail(std::string("Failed to read overrides sidecar: ") + utf8::kNotUtf8);
  return raw;
}

Status overrides_write(AppHandle& app, std::string_view raw) {
  JsonChecker checker;
  // Checked before the folder or file is touched, so a refused text leaves the earlier overrides
  // in place. Text after the first value, as in "{} {}", is a parse error as well.
  if (!Json::sax_parse(raw.begin(), raw.end(), &checker)) return fail("overrides JSON parse failure: " + checker.error);
  ZV_TRY(dir, ensure_dir(app));
  auto written = fsx::atomic_write(dir / std::string(kOverridesFile), raw);
  if (!written) return fail("Failed to write overrides sidecar: " + written.error());
  return {};
}

Status reveal_in_explorer(std::string_view path) {
  // A NUL would cut the path short and name another file; such a path
  // cannot exist.
  if (path.find('\0') != std::string_view::npos) return fail("path_not_found");
  fs::path target{std::string(path)};
  if (!path_exists(target)) return fail("path_not_found");
  // Absolute, so the opener never sees an empty or option-like argument.
  std::error_code ec;
  fs::path abs = fs::absolute(target, ec);
  if (ec) abs = target;
  // "/a/b/" has no file name and its parent_path is "/a/b"; without this step the folder opened
  // would be "/a/b" itself instead of "/a".
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();  // trailing separator
  // Only a root is left without a relative part here, and it has no folder above it to open.
  if (!abs.has_relative_path()) return fail("no_parent_dir");
  auto started = process::spawn_detached({"xdg-open", abs.parent_path().string()});
  if (!started) return fail("Failed to open file manager: " + started.error());
  return {};
}

}  // namespace zv::state::persona_store
