#pragma once
// One encrypted round-trip map per session and turn, below
// vault/scrubber-roundtrip, written by the scrub and read once by the reverse
// step. The blob inside is the one the secret store uses (map_blob.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/privacy_filter/map_blob.h"
#include "services/privacy_filter/map_error.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter::storage {

inline constexpr const char* kRoundtripDir = "scrubber-roundtrip";

// The session id of a turn outside any saved chat: it has no chat whose
// values it could carry or add to.
inline constexpr std::string_view kNoSession = "no-session";

// Why an id may not name a map file, or an empty text when it may. The ids
// follow the rules every command holds them to (base/ids.h): a session id is
// a chat's id as the session store takes it, or kNoSession; a turn id is a
// turn id. The reason names the id ("session id: invalid_id_format",
// "turn id must match ...").
std::string invalid_session_id_reason(std::string_view id);
std::string invalid_turn_id_reason(std::string_view id);

// vault/scrubber-roundtrip/{session}-{turn}.json, after both ids passed
// their rules.
MapResult<std::filesystem::path> map_file_path(const std::filesystem::path& vault_dir, std::string_view session_id,
                                               std::string_view turn_id);

// With the key derived from the profile's credential (map_blob.h), or with
// the key itself (the process holds it once derived: map_keys.h).
MapResult<void> write_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                          std::string_view turn_id, std::string_view credential, std::string_view profile_id,
                          const RoundtripMap& map);
MapResult<void> write_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                          std::string_view turn_id, const Key& key, const RoundtripMap& map);

MapResult<RoundtripMap> read_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                                 std::string_view turn_id, std::string_view credential, std::string_view profile_id);
MapResult<RoundtripMap> read_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                                 std::string_view turn_id, const Key& key);

MapResult<void> delete_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                           std::string_view turn_id);

// A chat's values: every value its turns replaced, under its placeholder, so
// that a later turn replaces it wherever it appears again. Encrypted like a
// turn's map, in vault/scrubber-roundtrip/chats/{session}.json (a folder no
// turn's map can be named like), read and changed under chats/chats.lock.
inline constexpr const char* kChatsDir = "chats";
MapResult<std::filesystem::path> chat_map_path(const std::filesystem::path& vault_dir, std::string_view session_id);
// Held while a chat's map is read and changed.
MapResult<std::filesystem::path> chats_lock_path(const std::filesystem::path& vault_dir);
MapResult<void> write_chat_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                               std::string_view credential, std::string_view profile_id, const RoundtripMap& map);
MapResult<void> write_chat_map(const std::filesystem::path& vault_dir, std::string_view session_id, const Key& key,
                               const RoundtripMap& map);
// NotFound when the chat has none yet.
MapResult<RoundtripMap> read_chat_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                                      std::string_view credential, std::string_view profile_id);
MapResult<RoundtripMap> read_chat_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                                      const Key& key);

// Which file a chat's values were read from: every write puts a new file in
// its place, so a chat whose stamp is unchanged still has the values read.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::filesystem::path& path);

// Deletes the chat's values (nothing when it has none).
MapResult<void> delete_chat_map(const std::filesystem::path& vault_dir, std::string_view session_id);

// The chats that have values, by the names of their files (files of another
// shape are not a chat's).
MapResult<std::vector<std::string>> chats_with_values(const std::filesystem::path& vault_dir);

// The turns' maps of saved chats (a turn outside any chat has none here),
// by the names of their files; a turn's map stays until its answer is
// restored, which a turn cut short never reaches.
struct TurnMap {
  std::string session_id;
  std::string turn_id;
};
MapResult<std::vector<TurnMap>> turn_maps(const std::filesystem::path& vault_dir);

// Deletes every turn's map of the chat.
MapResult<void> delete_turn_maps(const std::filesystem::path& vault_dir, std::string_view session_id);

}  // namespace zv::services::privacy_filter::storage
