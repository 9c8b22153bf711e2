/*
 * Encrypts and decrypts secrets with AES-256-GCM under a key derived from a password by Argon2id.
 * derive_key() makes the Key that seal() and open() take, and both rely on one blob layout: nonce,
 * ciphertext, tag. Key overwrites its bytes when it is destroyed or moved from, and wipe() does
 * the same for strings, including the output of a failed seal or open.
 */
#include "services/secret_store/blob.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "base/crypto.h"

namespace zv::services::secret_store::blob {

// A plain memset on a dying object may be optimized away; OPENSSL_cleanse is not.
Key::~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

// Moving has to copy the bytes, so the source is overwritten to leave the key in one place.
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) { OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size()); }

Key& Key::operator=(Key&& other) noexcept {
  // Without this test, a self-move would erase the key.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

void wipe(std::string& s) {
  // clear() only resets the length and would leave the old characters in the buffer.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

Result<Key> derive_key(std::string_view password, std::string_view salt) {
  Key key;
  // The same password, salt and cost settings give the same key; changing any of them makes blobs
  // sealed earlier impossible to open.
  int rc = argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), kKeyLen);
  if (rc != ARGON2_OK) return fail(argon2_error_message(rc));
  return key;
}

namespace {
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string openssl_error() {
  // Reports the oldest queued error and drops the rest, so they are not blamed on a later call.
  unsigned long e = ERR_get_error();
  if (e == 0) return "cipher failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}
}  // namespace

Result<std::string> seal(const Key& key, std::string_view plaintext) {
  // GCM must not see a nonce twice under one key, so each call draws its own and stores it in
  // front for open() to read.
  auto nonce = crypto::random_bytes(kNonceLen);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(openssl_error());
  std::string out(kNonceLen + plaintext.size() + kTagLen, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  auto* ct = reinterpret_cast<unsigned char*>(out.data() + kNonceLen);
  int len = 0, fin = 0;
  // The order matters: the nonce length is set before the nonce is given, and the tag exists only
  // after the final step. GCM adds no padding, so the tag goes right after plaintext.size() bytes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, ct + plaintext.size()) != 1) {
    wipe(out);
    return fail(openssl_error());
  }
  return out;
}

Result<std::string> open(const Key& key, std::string_view blob) {
  // Keeps the unsigned subtraction below from wrapping; a blob of exactly this length holds an
  // empty plaintext.
  if (blob.size() < kNonceLen + kTagLen) return fail("decrypt_failed");
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
  const auto* ct = nonce + kNonceLen;
  std::size_t ct_len = blob.size() - kNonceLen - kTagLen;
  unsigned char tag[kTagLen];
  std::copy(ct + ct_len, ct + ct_len + kTagLen, tag);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("decrypt_failed");
  std::string out(ct_len, '\0');
  int len = 0, fin = 0;
  // Decryption writes to out before anything is verified; the tag is compared only in the final
  // step, so out may be returned only when the whole chain succeeds.
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, ct,
                              static_cast<int>(ct_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  ERR_clear_error();
  if (!ok) {
    wipe(out);
    // A wrong key and an altered blob give the same error, as GCM cannot tell them apart.
    return fail("decrypt_failed");
  }
  return out;
}

}  // namespace zv::services::secret_store::blob
