/*
 * Keeps each secret as one encrypted file and turns failures into the SecretError texts. The
 * store's set, get and remove open alike: refuse an empty target, make the folder ready, then work
 * on the file named by the target's hash. Both set and get derive the key anew on each call from
 * HOME and the key material, which is parsed once per process, so under a changed HOME the files
 * written before no longer decrypt.
 */
#include "services/secret_store/linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/utf8.h"
#include "services/secret_store/blob.h"

namespace zv::services::secret_store {

std::string SecretError::display() const {
  switch (kind) {
    case Kind::NotFound:
      return "secret_not_found";
    case Kind::WriteFailed:
      return "secret_write_failed:" + detail;
    case Kind::ReadFailed:
      return "secret_read_failed:" + detail;
    case Kind::DeleteFailed:
      return "secret_delete_failed:" + detail;
    case Kind::BackendError:
      return "secret_backend_error:" + detail;
    case Kind::InvalidInput:
      return "secret_invalid_input:" + detail;
  }
  // Reached only when kind holds a value outside the enumerators, since each case above returns.
  return "secret_backend_error:" + detail;
}

}  // namespace zv::services::secret_store

namespace zv::services::secret_store::linux_store {

namespace fs = std::filesystem;
using Kind = SecretError::Kind;

namespace {

std::unexpected<SecretError> err(Kind kind, std::string detail = {}) {
  return std::unexpected(SecretError{kind, std::move(detail)});
}

// Takes either letter case, so 'f' and 'F' both give 15; -1 marks a character that is not a
// hexadecimal digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// $HOME, or "/" when it is unset or not valid UTF-8.
std::string home_for_key() {
  const char* h = std::getenv("HOME");
  if (!h) return "/";
  std::string home = h;
  if (utf8::first_invalid(home)) return "/";
  return home;
}

SecretResult<blob::Key> derive_key() {
  const auto& material = key_material();
  if (!material) return err(Kind::BackendError, material.error());
  std::string home = home_for_key();
  std::string h = crypto::sha256_hex(home);
  std::string salt(16, '\0');
  // Mixes in the character codes of the hex digits, not the bytes they spell: 'a' (0x61) with a
  // constant byte 0x0f gives 0x6e. The index stays in range because parsing accepts only a 16-byte
  // constant.
  for (std::size_t i = 0; i < 16; ++i) salt[i] = static_cast<char>(h[i] ^ material->salt_constant[i]);
  std::string passphrase = material->passphrase_prefix + home;
  auto key = blob::derive_key(passphrase, salt);
  // Both are wiped before the result is looked at, so a failed derivation clears them too.
  blob::wipe(passphrase);
  blob::wipe(salt);
  if (!key) return err(Kind::BackendError, "argon2_derive:" + key.error());
  return std::move(*key);
}

// Creates the folder (0700) and its parents, and narrows a folder left wider by
// an earlier version so other local users cannot list or read the files.
SecretResult<fs::path> secrets_dir(const fs::path& app_data_dir) {
  fs::path dir = secrets_dir_of(app_data_dir);
  if (auto st = fsx::create_dirs(dir.parent_path()); !st) return err(Kind::BackendError, "secrets_dir_create:" + st.error());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Saved first, since the stat below may overwrite errno.
    int e = errno;
    struct stat sb {};
    // A folder that already exists is the normal case and passes; a plain file under that name is
    // reported as ENOTDIR rather than EEXIST.
    if (e != EEXIST || ::stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
      return err(Kind::BackendError, "secrets_dir_create:" + fsx::os_error(e == EEXIST ? ENOTDIR : e));
    }
    // The mask picks the group and other bits: 0755 & 077 is 055, so the mode is narrowed, while
    // 0700 gives 0 and is left alone.
    if ((sb.st_mode & 077) != 0 && sb.st_uid == ::geteuid()) (void)::chmod(dir.c_str(), 0700);
  }
  return dir;
}

}  // namespace

Result<KeyMaterial> parse_key_material(std::string_view value) {
  const std::string bad = "key_material_invalid: " + std::string(kKeyMaterialSetting) +
                          " must be PREFIX:SALT with a printable ASCII prefix and 32 hexadecimal digits";
  auto colon = value.rfind(':');
  // A colon at index 0 would mean an empty prefix, which is refused like a missing colon.
  if (colon == std::string_view::npos || colon == 0) return fail(bad);
  std::string_view prefix = value.substr(0, colon), salt_hex = value.substr(colon + 1);
  for (char c : prefix) {
    // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall
    // below 0x20, otherwise they exceed 0x7E.
    if (c < 0x20 || c > 0x7E) return fail(bad);
  }
  if (salt_hex.size() != 32) return fail(bad);
  KeyMaterial m;
  m.passphrase_prefix = std::string(prefix);
  for (std::size_t i = 0; i < 32; i += 2) {
    int a = hex_value(salt_hex[i]), b = hex_value(salt_hex[i + 1]);
    if (a < 0 || b < 0) return fail(bad);
    // Two digits make one byte, high digit first: "3f" gives 3 * 16 + 15 = 63.
    m.salt_constant.push_back(static_cast<char>(a * 16 + b));
  }
  return m;
}

const Result<KeyMaterial>& key_material() {
  // A failed parse is kept as well, so a bad setting fails each later derivation until the process
  // restarts with another value.
  static const Result<KeyMaterial> material = [] {
    const char* v = std::getenv(std::string(kKeyMaterialSetting).c_str());
    return parse_key_material(v ? std::string_view(v) : kDefaultKeyMaterial);
  }();
  return material;
}

fs::path secrets_dir_of(const fs::path& app_data_dir) { return app_data_dir / "secrets"; }

// Hashing gives a flat name of 68 characters whatever the target holds, so a '/' in it cannot lead
// to another folder.
std::string secret_file_name(std::string_view target) { return crypto::sha256_hex(target) + ".enc"; }

SecretResult<void> KeyringLinuxStore::set(std::string_view target, std::string_view secret) {
  if (target.empty()) return err(Kind::InvalidInput, "empty_identifier");
  if (secret.empty()) return err(Kind::InvalidInput, "empty_secret");
  ZV_TRY(dir, secrets_dir(app_data_dir_));
  ZV_TRY(key, derive_key());
  auto sealed = blob::seal(key, secret);
  if (!sealed) return err(Kind::WriteFailed, "encrypt:" + sealed.error());
  // Written beside and renamed over, so a failed write never leaves a
  // truncated secret where the old one was.
  auto st = fsx::atomic_write(dir / secret_file_name(target), *sealed, 0600);
  if (!st) return err(Kind::WriteFailed, "write:" + st.error());
  return {};
}

SecretResult<std::string> KeyringLinuxStore::get(std::string_view target) {
  if (target.empty()) return err(Kind::InvalidInput, "empty_identifier");
  ZV_TRY(dir, secrets_dir(app_data_dir_));
  fs::path file = dir / secret_file_name(target);
  struct stat sb {};
  // Asked before the read and the key derivation, so a missing secret is answered without the cost
  // of Argon2.
  if (::stat(file.c_str(), &sb) != 0) return err(Kind::NotFound);
  auto bytes = fsx::read_file(file);
  if (!bytes) return err(Kind::ReadFailed, "read:" + bytes.error());
  // Only rules out blobs with nothing after the nonce: 12 bytes stop here, while 13 go on and fail
  // in open for want of a full tag.
  if (bytes->size() <= blob::kNonceLen) return err(Kind::ReadFailed, "blob_too_short");
  ZV_TRY(key, derive_key());
  auto plain = blob::open(key, *bytes);
  if (!plain) return err(Kind::ReadFailed, "decrypt_failed");
  if (auto bad = utf8::first_invalid(*plain)) {
    // The error carries only the index of the bad byte, and the decrypted text is wiped before
    // returning.
    blob::wipe(*plain);
    return err(Kind::ReadFailed, "utf8:invalid utf-8 sequence from index " + std::to_string(*bad));
  }
  return std::move(*plain);
}

// Needs no key, so a secret that no longer decrypts can still be removed.
SecretResult<void> KeyringLinuxStore::remove(std::string_view target) {
  if (target.empty()) return err(Kind::InvalidInput, "empty_identifier");
  ZV_TRY(dir, secrets_dir(app_data_dir_));
  fs::path file = dir / secret_file_name(target);
  struct stat sb {};
  if (::stat(file.c_str(), &sb) != 0) return err(Kind::NotFound);
  if (::unlink(file.c_str()) != 0) return err(Kind::DeleteFailed, "unlink:" + fsx::os_error(errno));
  return {};
}

}  // namespace zv::services::secret_store::linux_store
