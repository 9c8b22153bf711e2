#include "services/privacy_filter/map_blob.h"

namespace zv::services::privacy_filter::storage {

namespace blob = secret_store::blob;

namespace {
// One fixed text for every failed authentication, whatever the cause.
constexpr const char* kAeadFailure = "authentication failed";
}  // namespace

MapResult<Key> derive_key(std::string_view password, std::string_view salt16) {
  auto key = blob::derive_key(password, salt16);
  if (!key) return map_error(MapStorageErrorKind::KeyDerivation, "derive: " + key.error());
  return std::move(*key);
}

std::string profile_salt(std::string_view profile_id) {
  std::string salt(profile_id.substr(0, 16));
  salt.resize(16, '\0');
  return salt;
}

MapResult<std::string> seal_blob(const Key& key, std::string_view plaintext) {
  auto sealed = blob::seal(key, plaintext);
  if (!sealed) return map_error(MapStorageErrorKind::Encrypt, "cipher failure");
  return std::move(*sealed);
}

MapResult<std::string> open_blob(const Key& key, std::string_view sealed) {
  if (sealed.size() < blob::kNonceLen) return map_error(MapStorageErrorKind::Decrypt, "blob too short for nonce");
  auto plain = blob::open(key, sealed);
  if (!plain) return map_error(MapStorageErrorKind::Decrypt, kAeadFailure);
  return std::move(*plain);
}

}  // namespace zv::services::privacy_filter::storage
