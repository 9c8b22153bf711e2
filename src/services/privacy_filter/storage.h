#pragma once
// One encrypted round-trip map per session and turn, below
// vault/scrubber-roundtrip, written by the scrub and read once by the reverse
// step. Also the encrypted-blob format (12-byte nonce, AES-256-GCM ciphertext
// and tag, key from Argon2id) that the secret store shares.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter::storage {

inline constexpr const char* kRoundtripDir = "scrubber-roundtrip";

enum class MapStorageErrorKind { KeyDerivation, Serialize, Encrypt, Decrypt, Io, NotFound, InvalidId };

struct MapStorageError {
  MapStorageErrorKind kind;
  std::string message;
  // "key_derivation: ...", "serialize: ...", "encrypt: ...", "decrypt: ...",
  // "io: ...", "not_found", "invalid_id: ...".
  std::string display() const;
};

template <class T>
using MapResult = std::expected<T, MapStorageError>;

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Why `id` may not name a map file (empty, a path separator, a control
// character, "." or ".."), or an empty text when it may. `what` names the id
// in the message ("session id", "turn id").
std::string invalid_id_reason(std::string_view id, std::string_view what);

// vault/scrubber-roundtrip/{session}-{turn}.json, after both ids passed
// invalid_id_reason.
MapResult<std::filesystem::path> map_file_path(const std::filesystem::path& vault_dir, std::string_view session_id,
                                               std::string_view turn_id);

MapResult<void> write_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                          std::string_view turn_id, std::string_view credential, std::string_view profile_id,
                          const RoundtripMap& map);

MapResult<RoundtripMap> read_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                                 std::string_view turn_id, std::string_view credential, std::string_view profile_id);

MapResult<void> delete_map(const std::filesystem::path& vault_dir, std::string_view session_id,
                           std::string_view turn_id);

// ---- the encrypted blob ----

using Key = std::array<uint8_t, 32>;

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32-byte output.
MapResult<Key> derive_key(std::string_view password, std::string_view salt16);

// The map key's salt: the profile id's first 16 bytes, zero-padded.
std::string profile_salt(std::string_view profile_id);

// nonce (12 random bytes) + ciphertext + tag.
MapResult<std::string> seal_blob(const Key& key, std::string_view plaintext);
MapResult<std::string> open_blob(const Key& key, std::string_view blob);

}  // namespace zv::services::privacy_filter::storage
