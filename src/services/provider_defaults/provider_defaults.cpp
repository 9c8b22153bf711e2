/*
 * Keeps the default provider and model choices of profiles in one JSON file, with a process-wide
 * cached copy. Reads go through ensure_loaded, which rereads the file unless the cached stamp
 * still matches. Changes go through change_on_disk, which takes the cache lock, then the lock
 * file, refreshes, applies the change and writes the whole file. The setters check their arguments
 * before that, so rejected input touches neither cache nor file. Failures come back as coded
 * texts, while an exception under the cache lock blocks later use until reset_cache.
 */
#include "services/provider_defaults/provider_defaults.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "base/data_dir.h"
#include "base/file_lock.h"
#include "base/fs_util.h"
#include "base/ids.h"
#include "base/json_read.h"
#include "base/quoted.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "services/provider_hosts/provider_hosts.h"

namespace zv::services::provider_defaults {

namespace fs = std::filesystem;
using strict::Fields;

namespace {

// Which file the cache was read from or last written as: another process
// of the app replacing the file changes it (a new inode on every write).
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp stamp_of(const fs::path& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return {};
  return FileStamp{true, sb.st_dev, sb.st_ino, sb.st_size, sb.st_mtim};
}

// `mu` guards the other members. `manifest` is empty before the first load and after a failed one;
// `stamp` belongs to the file the manifest was read from or written to and means nothing without
// it.
struct Cache {
  std::mutex mu;
  bool poisoned = false;
  std::optional<ProviderDefaultsManifest> manifest;
  FileStamp stamp;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Runs `fn` under the cache lock; an exception escaping it poisons the cache
// for the rest of the process.
template <class F>
auto with_cache(F&& fn) -> decltype(fn(std::declval<Cache&>())) {
  // std::mutex is not recursive, so `fn` must not call ensure_loaded, read_entry or anything else
  // that comes back here; code already inside uses refresh_locked.
  Cache& c = cache();
  std::unique_lock lock(c.mu);
  if (c.poisoned) return fail("defaults_cache_poisoned");
  try {
    return fn(c);
  } catch (...) {
    // A throw may have left the manifest half changed, so it is not used again. A returned error
    // does not come here and leaves the cache usable.
    c.poisoned = true;
    throw;
  }
}

Json selection_json(const ProviderModelSelection& s) {
  Json j = Json::object();
  j["providerId"] = s.provider_id;
  j["modelId"] = s.model_id;
  return j;
}

// Points into m.entries, so the result holds only until the vector grows. With duplicate ids the
// first entry wins, for reading and changing alike.
ProviderDefaultsEntry* find_entry(ProviderDefaultsManifest& m, std::string_view profile_id) {
  for (auto& e : m.entries) {
    if (e.profile_id == profile_id) return &e;
  }
  return nullptr;
}

ProviderDefaultsEntry& find_or_append(ProviderDefaultsManifest& m, std::string_view profile_id) {
  if (auto* e = find_entry(m, profile_id)) return *e;
  m.entries.push_back(ProviderDefaultsEntry{std::string(profile_id), {}, {}});
  return m.entries.back();
}

}  // namespace

Json to_json(const ProviderDefaultsEntry& e) {
  Json j = Json::object();
  j["profileId"] = e.profile_id;
  Json g = Json::object();
  if (e.global_default.chat) g["chat"] = selection_json(*e.global_default.chat);
  if (e.global_default.search) g["search"] = Json{{"providerId", e.global_default.search->provider_id}};
  j["globalDefault"] = std::move(g);
  j["perProvider"] = Json::array();
  for (const auto& s : e.per_provider) j["perProvider"].push_back(selection_json(s));
  return j;
}

Json to_json(const ProviderDefaultsManifest& m) {
  Json j = Json::object();
  j["schemaVersion"] = m.schema_version;
  j["entries"] = Json::array();
  for (const auto& e : m.entries) j["entries"].push_back(to_json(e));
  return j;
}

Result<ProviderModelSelection> model_selection_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "ProviderModelSelection", {"providerId", "modelId"}));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  ZV_TRY(model, rec.required("modelId", &jsonread::as_string));
  return ProviderModelSelection{std::move(provider), std::move(model)};
}

Result<ProviderSearchSelection> search_selection_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "ProviderSearchSelection", {"providerId"}));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  return ProviderSearchSelection{std::move(provider)};
}

Result<ScopedGlobalDefault> global_default_from_json(const Json& v) {
  ScopedGlobalDefault g;
  if (v.is_null()) return g;
  if (!v.is_object()) return fail("scoped_global_default: expected object or null");
  // The presence of either key picks the scoped form, even with a null value: {"chat": null,
  // "providerId": "p", "modelId": "m"} gives no defaults, and the flat pair is not looked at.
  if (v.contains("chat") || v.contains("search")) {
    if (auto it = v.find("chat"); it != v.end() && !it->is_null()) {
      ZV_TRY(chat, model_selection_from_json(*it));
      g.chat = std::move(chat);
    }
    if (auto it = v.find("search"); it != v.end() && !it->is_null()) {
      ZV_TRY(search, search_selection_from_json(*it));
      g.search = std::move(search);
    }
    return g;
  }
  // The flat form, with the pair directly in the object, is read as the chat choice. An object in
  // neither form gives empty defaults, not an error.
  if (v.contains("providerId") && v.contains("modelId")) {
    ZV_TRY(chat, model_selection_from_json(v));
    g.chat = std::move(chat);
  }
  return g;
}

namespace {
Result<ProviderDefaultsEntry> entry_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "ProviderDefaultsEntry", {"profileId", "globalDefault", "perProvider"}));
  ProviderDefaultsEntry e;
  ZV_TRY(profile, rec.required("profileId", &jsonread::as_string));
  e.profile_id = std::move(profile);
  if (const Json* g = rec.find("globalDefault")) {
    ZV_TRY(global, global_default_from_json(*g));
    e.global_default = std::move(global);
  }
  ZV_TRY(per, rec.list("perProvider", &model_selection_from_json, false));
  e.per_provider = std::move(per);
  return e;
}
}  // namespace

Result<ProviderDefaultsManifest> manifest_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "ProviderDefaultsManifest", {"schemaVersion", "entries"}));
  ProviderDefaultsManifest m;
  if (const Json* sv = rec.find("schemaVersion")) {
    ZV_TRY(version, jsonread::as_u32(*sv));
    m.schema_version = version;
  }
  ZV_TRY(entries, rec.list("entries", &entry_from_json, false));
  m.entries = std::move(entries);
  return m;
}

// Besides naming the file this makes its directory, so even a plain read can create it. Mode 0700
// is asked for only when the directory is made here; an existing one is left as it is.
Result<fs::path> manifest_path() {
  const char* appdata = std::getenv("APPDATA");
  if (!appdata || !utf8::is_valid(appdata)) return fail("appdata_env_var_missing");
  fs::path dir = fs::path(appdata) / kAppIdentifier / "vault";
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) {
    // Outside the data directory: only the user may enter the app's folders.
    if (auto st = fsx::create_dirs(dir, 0700); !st) return fail("vault_create_failed:" + st.error());
  }
  return dir / kManifestFileName;
}

namespace {

Result<ProviderDefaultsManifest> read_from_disk(const fs::path& path) {
  auto bytes = fsx::read_file(path);
  if (!bytes) return fail("defaults_read_failed:" + bytes.error());
  if (bytes->empty()) return ProviderDefaultsManifest{};
  auto doc = strict::parse_document(*bytes);
  if (!doc) return fail("defaults_parse_failed:" + doc.error());
  auto manifest = manifest_from_json(*doc);
  if (!manifest) return fail("defaults_parse_failed:" + manifest.error());
  return std::move(*manifest);
}

// Reads the file into the cache unless the cache already holds what the file
// holds. A change whose write failed stays in the cache while the file is
// the one it was made over; once another process has replaced the file,
// that file (holding changes that were acknowledged) wins.
Status refresh_locked(Cache& c, const fs::path& path) {
  // The stamp is taken before the read: if the file is replaced in between, the cache holds the
  // old stamp and the next call reads again. Taken afterwards, it could mark old contents as
  // current.
  FileStamp now = stamp_of(path);
  if (c.manifest && now == c.stamp) return {};
  // Cleared first so that a failed read leaves no manifest, and the next call tries again even if
  // the stamp matches.
  c.manifest.reset();
  if (!now.exists) {
    c.manifest = ProviderDefaultsManifest{};
    c.stamp = now;
    return {};
  }
  ZV_TRY(manifest, read_from_disk(path));
  c.manifest = std::move(manifest);
  c.stamp = now;
  return {};
}

// Runs `change` on the cache read afresh under the lock file beside the
// manifest, so that a change by another process of the app in the meantime
// is kept, then writes the whole file.
Result<ProviderDefaultsEntry> change_on_disk(const std::function<ProviderDefaultsEntry(ProviderDefaultsManifest&)>& change) {
  return with_cache([&](Cache& c) -> Result<ProviderDefaultsEntry> {
    ZV_TRY(path, manifest_path());
    // The lock has a file of its own because a write replaces the manifest, and a lock on the old
    // inode would not hold back a process opening the new one. It is held over the read, the
    // change and the write.
    auto lock = fsx::FileLock::acquire(path.parent_path() / kLockFileName);
    if (!lock) return fail("defaults_lock_failed:" + lock.error());
    ZV_TRY(refresh_locked(c, path));
    ProviderDefaultsEntry copy = change(*c.manifest);
    // A failed write keeps the change in the cache: the next successful
    // write stores it, and reads already show it.
    ZV_TRY(write_to_disk(*c.manifest));
    // The write gave the file a new stamp; without this the next refresh would read back what the
    // cache already holds. After a failed write the old stamp stays, which is what keeps the
    // change in the cache.
    c.stamp = stamp_of(path);
    return copy;
  });
}

}  // namespace

// Takes the cache lock but not the lock file, so a read does not wait for another process that is
// changing the manifest.
Status ensure_loaded() {
  return with_cache([](Cache& c) -> Status {
    ZV_TRY(path, manifest_path());
    return refresh_locked(c, path);
  });
}

Status write_to_disk(const ProviderDefaultsManifest& manifest) {
  ZV_TRY(path, manifest_path());
  std::string text;
  // An exception here becomes an ordinary error; let through, it would poison the cache when the
  // call comes from change_on_disk.
  try {
    text = dump_pretty(to_json(manifest));
  } catch (const std::exception& e) {
    return fail(std::string("defaults_serialize_failed:") + e.what());
  }
  if (auto st = fsx::atomic_write(path, text); !st) return fail("defaults_tmp_write_failed:" + st.error());
  return {};
}

namespace {

// The ids a command names, checked before anything is loaded or written: a
// value outside its rule is never stored, and no answer repeats megabytes.
Status check_profile(std::string_view id) {
  if (auto ok = ids::profile_id(id); !ok) return fail("invalid_profile_id:" + ok.error());
  return {};
}

Status check_provider(std::string_view id) {
  if (!provider_hosts::api_origin(id)) return fail("unknown_provider:" + quoted_part(id));
  return {};
}

// Empty is a model id as well: the default is stored as it was given.
Status check_model(std::string_view id) {
  if (auto ok = ids::model_name(id); !ok) return fail("invalid_model_id:" + ok.error());
  return {};
}

}  // namespace

Result<ProviderDefaultsEntry> read_entry(std::string_view profile_id) {
  ZV_TRY(check_profile(profile_id));
  ZV_TRY(ensure_loaded());
  return with_cache([&](Cache& c) -> Result<ProviderDefaultsEntry> {
    if (!c.manifest) throw std::logic_error("provider defaults cache empty after load");
    if (auto* e = find_entry(*c.manifest, profile_id)) return *e;
    // A profile without an entry gets an empty one, which is not added to the cache.
    return ProviderDefaultsEntry{std::string(profile_id), {}, {}};
  });
}

Result<Scope> parse_scope(std::string_view scope) {
  if (scope == "chat") return Scope::Chat;
  if (scope == "search") return Scope::Search;
  return fail("unknown_scope:" + quoted_part(scope));
}

Result<ProviderDefaultsEntry> set_global(std::string_view profile_id, std::string_view scope_text,
                                         const std::optional<Json>& selection) {
  ZV_TRY(scope, parse_scope(scope_text));
  ZV_TRY(check_profile(profile_id));
  std::optional<ProviderModelSelection> chat;
  std::optional<ProviderSearchSelection> search;
  // No selection and a JSON null both leave `chat` and `search` empty, and storing that below
  // clears the default of the named scope.
  if (selection && !selection->is_null()) {
    if (scope == Scope::Chat) {
      auto s = model_selection_from_json(*selection);
      if (!s) return fail("invalid_chat_selection:" + s.error());
      ZV_TRY(check_provider(s->provider_id));
      ZV_TRY(check_model(s->model_id));
      chat = std::move(*s);
    } else {
      auto s = search_selection_from_json(*selection);
      if (!s) return fail("invalid_search_selection:" + s.error());
      ZV_TRY(check_provider(s->provider_id));
      search = std::move(*s);
    }
  }
  return change_on_disk([&](ProviderDefaultsManifest& m) {
    // Whatever version was read, a file changed here is written as 2.
    m.schema_version = 2;
    auto& entry = find_or_append(m, profile_id);
    if (scope == Scope::Chat) {
      entry.global_default.chat = chat;
    } else {
      entry.global_default.search = search;
    }
    return entry;
  });
}

Result<ProviderDefaultsEntry> set_per_provider(std::string_view profile_id, std::string_view provider_id,
                                               const std::optional<std::string>& model_id) {
  ZV_TRY(check_profile(profile_id));
  ZV_TRY(check_provider(provider_id));
  if (model_id) {
    ZV_TRY(check_model(*model_id));
  }
  return change_on_disk([&](ProviderDefaultsManifest& m) {
    auto& entry = find_or_append(m, profile_id);
    // Removing first keeps one choice per provider and moves a changed one to the end: with a:x
    // and b:y stored, setting a to z gives b:y, a:z. Without a model id only the removal happens.
    std::erase_if(entry.per_provider, [&](const auto& s) { return s.provider_id == provider_id; });
    if (model_id) entry.per_provider.push_back(ProviderModelSelection{std::string(provider_id), *model_id});
    return entry;
  });
}

namespace detail {
void reset_cache() {
  // Does not use with_cache, which would refuse a poisoned cache. Changes whose write failed are
  // lost here, as the next load reads the file.
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.manifest.reset();
  c.stamp = {};
  c.poisoned = false;
}
}  // namespace detail

}  // namespace zv::services::provider_defaults
