/*
 * Keeps round-trip maps as sealed files, one per turn and one per chat, and finds and deletes them
 * by file name. Writes and reads go through one pair of helpers: the map becomes JSON, is sealed
 * under the key and put in place, and reading undoes these steps in turn. Ids are checked before
 * they become part of a path, and the listings hold file names to the same rules. The overloads
 * that take a credential derive the key and then do the same work as those that take a key. The
 * chats' lock is not taken here: its path is handed out and the caller holds it.
 */
#include "services/privacy_filter/storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include "base/fs_util.h"
#include "base/ids.h"
#include "base/json_read.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::storage {

namespace fs = std::filesystem;

// NotFound shows no message, as read_sealed and the read functions give none with it.
std::string MapStorageError::display() const {
  switch (kind) {
    case MapStorageErrorKind::KeyDerivation: return "key_derivation: " + message;
    case MapStorageErrorKind::Serialize: return "serialize: " + message;
    case MapStorageErrorKind::Encrypt: return "encrypt: " + message;
    case MapStorageErrorKind::Decrypt: return "decrypt: " + message;
    case MapStorageErrorKind::Io: return "io: " + message;
    case MapStorageErrorKind::NotFound: return "not_found";
    case MapStorageErrorKind::InvalidId: return "invalid_id: " + message;
  }
  return message;
}

// kNoSession passes here although it is no chat's id, so the listings below have to leave it out
// themselves.
std::string invalid_session_id_reason(std::string_view id) {
  if (id == kNoSession) return {};
  if (auto ok = ids::session_id(id); !ok) return "session id: " + ok.error();
  return {};
}

std::string invalid_turn_id_reason(std::string_view id) {
  if (auto ok = ids::turn_id(id); !ok) return ok.error();
  return {};
}

MapResult<fs::path> map_file_path(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id) {
  if (auto why = invalid_session_id_reason(session_id); !why.empty())
    return map_error(MapStorageErrorKind::InvalidId, why);
  if (auto why = invalid_turn_id_reason(turn_id); !why.empty()) return map_error(MapStorageErrorKind::InvalidId, why);
  std::string name;
  name.append(session_id).append("-").append(turn_id).append(".json");
  return vault_dir / kRoundtripDir / name;
}

namespace {

// Writes a map sealed under the profile's key at `path`, whose folder only
// the owner may list or read: the values lie in these files.
MapResult<void> write_sealed(const fs::path& vault_dir, const fs::path& path, const Key& key,
                             const RoundtripMap& map) {
  // Sealing comes before any folder is made, so a map that cannot be sealed leaves the disk as it
  // was.
  ZV_TRY(blob, seal_blob(key, scrub::map_json(map)));
  if (auto st = fsx::create_dirs(vault_dir); !st) return map_error(MapStorageErrorKind::Io, "mkdir: " + st.error());
  // A turn's map lies directly in the round-trip folder, a chat's one folder deeper. The outer
  // folder must come first, since mkdir makes one level only.
  std::vector<fs::path> dirs{vault_dir / kRoundtripDir};
  if (path.parent_path() != dirs.front()) dirs.push_back(path.parent_path());
  for (const auto& dir : dirs) {
    // An existing folder is the usual case. The chmod after it is needed because mkdir leaves the
    // mode of an existing folder alone.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return map_error(MapStorageErrorKind::Io, "mkdir: " + fsx::os_error(errno));
    ::chmod(dir.c_str(), 0700);
  }
  if (auto st = fsx::atomic_write(path, blob, 0600); !st) return map_error(MapStorageErrorKind::Io, "write: " + st.error());
  return {};
}

// A missing file is NotFound, a failed read Io, a blob that does not open the error of open_blob,
// and opened text of the wrong shape Serialize.
MapResult<RoundtripMap> read_sealed(const fs::path& path, const Key& key) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return map_error(MapStorageErrorKind::NotFound);
  auto blob = fsx::read_file(path);
  if (!blob) return map_error(MapStorageErrorKind::Io, "read: " + blob.error());
  // The blob carries its nonce, so anything shorter than that cannot be opened.
  if (blob->size() < secret_store::blob::kNonceLen)
    return map_error(MapStorageErrorKind::Decrypt, "blob too short for nonce");
  auto plain = open_blob(key, *blob);
  if (!plain) return std::unexpected(plain.error());

  Json j = parse_or_discarded(*plain);
  // The opened text holds the values in clear; wiping it before the checks below covers their
  // early returns too.
  secret_store::blob::wipe(*plain);
  if (j.is_discarded()) return map_error(MapStorageErrorKind::Serialize, "stored map is not JSON");
  // Valid JSON may still be a list or a bare string, which has no keys to read placeholders from.
  if (!j.is_object()) return map_error(MapStorageErrorKind::Serialize, jsonread::invalid_type(j, "a map"));
  RoundtripMap map;
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto v = jsonread::as_string(it.value());
    // One value that is not a string fails the whole read, so a caller never gets part of a map.
    if (!v) return map_error(MapStorageErrorKind::Serialize, v.error());
    map[it.key()] = std::move(*v);
  }
  return map;
}

}  // namespace

// The profile id goes into the salt, so a map must be read with the same credential and profile id
// it was written with.
MapResult<void> write_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id,
                          std::string_view credential, std::string_view profile_id, const RoundtripMap& map) {
  ZV_TRY(key, derive_key(credential, profile_salt(profile_id)));
  return write_map(vault_dir, session_id, turn_id, key, map);
}

MapResult<void> write_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id,
                          const Key& key, const RoundtripMap& map) {
  ZV_TRY(path, map_file_path(vault_dir, session_id, turn_id));
  return write_sealed(vault_dir, path, key, map);
}

MapResult<RoundtripMap> read_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id,
                                 std::string_view credential, std::string_view profile_id) {
  // The path comes first, so a bad id is reported without deriving a key. read_sealed looks for
  // the file again, so one deleted in between is still NotFound.
  ZV_TRY(path, map_file_path(vault_dir, session_id, turn_id));
  // A missing map needs no key.
  if (struct stat st {}; ::stat(path.c_str(), &st) != 0) return map_error(MapStorageErrorKind::NotFound);
  ZV_TRY(key, derive_key(credential, profile_salt(profile_id)));
  return read_sealed(path, key);
}

MapResult<RoundtripMap> read_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id,
                                 const Key& key) {
  ZV_TRY(path, map_file_path(vault_dir, session_id, turn_id));
  return read_sealed(path, key);
}

MapResult<fs::path> chat_map_path(const fs::path& vault_dir, std::string_view session_id) {
  if (auto why = invalid_session_id_reason(session_id); !why.empty())
    return map_error(MapStorageErrorKind::InvalidId, why);
  std::string name(session_id);
  name += ".json";
  return vault_dir / kRoundtripDir / kChatsDir / name;
}

// Makes the folders itself, as the lock may be wanted before any chat has a map. The lock file is
// neither created nor locked here.
MapResult<fs::path> chats_lock_path(const fs::path& vault_dir) {
  fs::path dir = vault_dir / kRoundtripDir / kChatsDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return map_error(MapStorageErrorKind::Io, "mkdir: " + ec.message());
  ::chmod((vault_dir / kRoundtripDir).c_str(), 0700);
  ::chmod(dir.c_str(), 0700);
  return dir / "chats.lock";
}

MapResult<void> write_chat_map(const fs::path& vault_dir, std::string_view session_id, std::string_view credential,
                               std::string_view profile_id, const RoundtripMap& map) {
  ZV_TRY(key, derive_key(credential, profile_salt(profile_id)));
  return write_chat_map(vault_dir, session_id, key, map);
}

// The given map replaces the stored one and nothing is merged, so a caller adding values must pass
// the earlier ones as well.
MapResult<void> write_chat_map(const fs::path& vault_dir, std::string_view session_id, const Key& key,
                               const RoundtripMap& map) {
  ZV_TRY(path, chat_map_path(vault_dir, session_id));
  return write_sealed(vault_dir, path, key, map);
}

MapResult<RoundtripMap> read_chat_map(const fs::path& vault_dir, std::string_view session_id,
                                      std::string_view credential, std::string_view profile_id) {
  ZV_TRY(path, chat_map_path(vault_dir, session_id));
  // A chat without values is answered here, before the key is derived.
  if (struct stat st {}; ::stat(path.c_str(), &st) != 0) return map_error(MapStorageErrorKind::NotFound);
  ZV_TRY(key, derive_key(credential, profile_salt(profile_id)));
  return read_sealed(path, key);
}

MapResult<RoundtripMap> read_chat_map(const fs::path& vault_dir, std::string_view session_id, const Key& key) {
  ZV_TRY(path, chat_map_path(vault_dir, session_id));
  return read_sealed(path, key);
}

// A file that cannot be looked up gives the default stamp, so two stamps of a missing file are
// equal.
FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  // The values are matched to FileStamp's fields by position, and several share a type, so a
  // changed field order would go unnoticed by the compiler.
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          ns(st.st_mtim), ns(st.st_ctim)};
}

MapResult<void> delete_chat_map(const fs::path& vault_dir, std::string_view session_id) {
  ZV_TRY(path, chat_map_path(vault_dir, session_id));
  // A file already gone counts as deleted, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return map_error(MapStorageErrorKind::Io, "unlink: " + fsx::os_error(errno));
  return {};
}

MapResult<std::vector<std::string>> chats_with_values(const fs::path& vault_dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(vault_dir / kRoundtripDir / kChatsDir, ec), end;
  // The folder appears with the first write, so its absence means no chats. Other errors skip the
  // loop and are returned after it, as is one met midway: a partial list is never given.
  if (ec == std::errc::no_such_file_or_directory) return out;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // This also passes over chats.lock, which lies in the same folder.
    if (p.extension() != ".json") continue;
    std::string id = p.stem().string();
    if (id != kNoSession && invalid_session_id_reason(id).empty()) out.push_back(std::move(id));
  }
  if (ec) return map_error(MapStorageErrorKind::Io, "list: " + ec.message());
  return out;
}

MapResult<void> delete_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id) {
  ZV_TRY(path, map_file_path(vault_dir, session_id, turn_id));
  struct stat st {};
  // A turn without a map is no error, as with a chat's.
  if (::stat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) return map_error(MapStorageErrorKind::Io, "unlink: " + fsx::os_error(errno));
  return {};
}

MapResult<std::vector<TurnMap>> turn_maps(const fs::path& vault_dir) {
  std::vector<TurnMap> out;
  std::error_code ec;
  fs::directory_iterator it(vault_dir / kRoundtripDir, ec), end;
  if (ec == std::errc::no_such_file_or_directory) return out;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // The chats folder is itself an entry here, and is passed over for having no such extension.
    if (p.extension() != ".json") continue;
    std::string stem = p.stem().string();
    // A chat's id holds no '-', so the first one ends it; a turn outside any
    // chat is no chat's.
    size_t dash = stem.find('-');
    // Without the second test, "no-session-T" would be cut at its first '-' into a chat "no" and a
    // turn "session-T".
    if (dash == std::string::npos || stem.starts_with(std::string(kNoSession) + "-")) continue;
    TurnMap map{stem.substr(0, dash), stem.substr(dash + 1)};
    // A turn id may hold further dashes as far as the cut goes: "S-a-b" gives chat "S" and turn
    // "a-b", and the id rules then decide.
    if (ids::session_id(map.session_id) && invalid_turn_id_reason(map.turn_id).empty()) out.push_back(std::move(map));
  }
  if (ec) return map_error(MapStorageErrorKind::Io, "list: " + ec.message());
  return out;
}

MapResult<void> delete_turn_maps(const fs::path& vault_dir, std::string_view session_id) {
  if (auto why = invalid_session_id_reason(session_id); !why.empty())
    return map_error(MapStorageErrorKind::InvalidId, why);
  // The list is complete before the first delete, so the folder is not changed while it is being
  // read. kNoSession passes the check above but matches nothing, as turn_maps leaves such files
  // out.
  ZV_TRY(maps, turn_maps(vault_dir));
  for (const auto& m : maps) {
    if (m.session_id != session_id) continue;
    // The first failure ends the loop with the later maps still in place; a second call takes up
    // those that remain.
    ZV_TRY(delete_map(vault_dir, m.session_id, m.turn_id));
  }
  return {};
}

}  // namespace zv::services::privacy_filter::storage
