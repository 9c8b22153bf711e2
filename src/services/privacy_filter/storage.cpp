#include "services/privacy_filter/storage.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>

#include "lib/crypto.h"
#include "lib/fs_util.h"
#include "lib/json_read.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::storage {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
// One fixed text for every failed authentication, whatever the cause.
constexpr const char* kAeadFailure = "authentication failed";

std::unexpected<MapStorageError> err(MapStorageErrorKind kind, std::string message = {}) {
  return std::unexpected(MapStorageError{kind, std::move(message)});
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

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

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::string invalid_id_reason(std::string_view id, std::string_view what) {
  std::string name(what);
  if (id.empty()) return name + " is empty";
  if (id == "." || id == "..") return name + " must not be \".\" or \"..\"";
  for (size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    if (c == '/' || c == '\\') return name + " must not hold a path separator";
    bool c1 = c == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(id[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return name + " must not hold a control character";
  }
  return {};
}

MapResult<fs::path> map_file_path(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id) {
  if (auto why = invalid_id_reason(session_id, "session id"); !why.empty())
    return err(MapStorageErrorKind::InvalidId, why);
  if (auto why = invalid_id_reason(turn_id, "turn id"); !why.empty()) return err(MapStorageErrorKind::InvalidId, why);
  std::string name;
  name.append(session_id).append("-").append(turn_id).append(".json");
  return vault_dir / kRoundtripDir / name;
}

std::string profile_salt(std::string_view profile_id) {
  std::string salt(profile_id.substr(0, 16));
  salt.resize(16, '\0');
  return salt;
}

MapResult<Key> derive_key(std::string_view password, std::string_view salt16) {
  Key key{};
  int rc = argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), salt16.data(), salt16.size(), key.data(),
                             key.size());
  if (rc != ARGON2_OK) return err(MapStorageErrorKind::KeyDerivation, std::string("derive: ") + argon2_error_message(rc));
  return key;
}

MapResult<std::string> seal_blob(const Key& key, std::string_view plaintext) {
  auto nonce = crypto::random_bytes(kNonceLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(kNonceLen + plaintext.size() + kTagLen, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + kNonceLen);
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1;
  int tail = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, dst + plaintext.size()) == 1;
  if (!ok) return err(MapStorageErrorKind::Encrypt, "cipher failure");
  return out;
}

MapResult<std::string> open_blob(const Key& key, std::string_view blob) {
  if (blob.size() < kNonceLen) return err(MapStorageErrorKind::Decrypt, "blob too short for nonce");
  if (blob.size() < kNonceLen + kTagLen) return err(MapStorageErrorKind::Decrypt, kAeadFailure);
  size_t ct_len = blob.size() - kNonceLen - kTagLen;
  auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
  auto* ct = nonce + kNonceLen;
  std::string tag(blob.substr(kNonceLen + ct_len));
  std::string out(ct_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct,
                              static_cast<int>(ct_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
  if (!ok) return err(MapStorageErrorKind::Decrypt, kAeadFailure);
  return out;
}

MapResult<void> write_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id,
                          std::string_view credential, std::string_view profile_id, const RoundtripMap& map) {
  auto path = map_file_path(vault_dir, session_id, turn_id);
  if (!path) return std::unexpected(path.error());
  auto key = derive_key(credential, profile_salt(profile_id));
  if (!key) return std::unexpected(key.error());
  auto blob = seal_blob(*key, scrub::map_json(map));
  if (!blob) return std::unexpected(blob.error());

  fs::path dir = path->parent_path();
  if (auto st = fsx::create_dirs(vault_dir); !st) return err(MapStorageErrorKind::Io, "mkdir: " + st.error());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return err(MapStorageErrorKind::Io, "mkdir: " + fsx::os_error(errno));
  // The values lie in these files, so only the owner may list or read them.
  ::chmod(dir.c_str(), 0700);
  if (auto st = fsx::atomic_write(*path, *blob, 0600); !st) return err(MapStorageErrorKind::Io, "write: " + st.error());
  return {};
}

MapResult<RoundtripMap> read_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id,
                                 std::string_view credential, std::string_view profile_id) {
  auto path = map_file_path(vault_dir, session_id, turn_id);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return err(MapStorageErrorKind::NotFound);
  auto blob = fsx::read_file(*path);
  if (!blob) return err(MapStorageErrorKind::Io, "read: " + blob.error());
  if (blob->size() < kNonceLen) return err(MapStorageErrorKind::Decrypt, "blob too short for nonce");
  auto key = derive_key(credential, profile_salt(profile_id));
  if (!key) return std::unexpected(key.error());
  auto plain = open_blob(*key, *blob);
  if (!plain) return std::unexpected(plain.error());

  Json j = parse_or_discarded(*plain);
  if (j.is_discarded()) return err(MapStorageErrorKind::Serialize, "stored map is not JSON");
  if (!j.is_object()) return err(MapStorageErrorKind::Serialize, jsonread::invalid_type(j, "a map"));
  RoundtripMap map;
  for (auto it = j.begin(); it != j.end(); ++it) {
    auto v = jsonread::as_string(it.value());
    if (!v) return err(MapStorageErrorKind::Serialize, v.error());
    map[it.key()] = std::move(*v);
  }
  return map;
}

MapResult<void> delete_map(const fs::path& vault_dir, std::string_view session_id, std::string_view turn_id) {
  auto path = map_file_path(vault_dir, session_id, turn_id);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return {};
  if (::unlink(path->c_str()) != 0) return err(MapStorageErrorKind::Io, "unlink: " + fsx::os_error(errno));
  return {};
}

}  // namespace zv::services::privacy_filter::storage
