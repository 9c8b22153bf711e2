#pragma once
// The round-trip map's key and blob: the shared encrypted blob of the secret
// store (nonce, AES-256-GCM, Argon2id key wiped after use), with the map
// files' own salt and error texts.
#include <string>
#include <string_view>

#include "services/privacy_filter/map_error.h"
#include "services/secret_store/blob.h"

namespace zv::services::privacy_filter::storage {

using Key = secret_store::blob::Key;

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32-byte output.
MapResult<Key> derive_key(std::string_view password, std::string_view salt16);

// The map key's salt: the profile id's first 16 bytes, zero-padded.
std::string profile_salt(std::string_view profile_id);

// nonce (12 random bytes) + ciphertext + tag.
MapResult<std::string> seal_blob(const Key& key, std::string_view plaintext);
MapResult<std::string> open_blob(const Key& key, std::string_view blob);

}  // namespace zv::services::privacy_filter::storage
