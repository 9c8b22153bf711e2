#pragma once
// The encrypted blob shared by every file that holds a secret: a 12-byte nonce
// from the operating system's random source, then the AES-256-GCM ciphertext
// with its 16-byte tag, no associated data. Keys come from Argon2id
// (version 0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::secret_store::blob {

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr uint32_t kArgon2MemoryKib = 19456;
inline constexpr uint32_t kArgon2Passes = 2;
inline constexpr uint32_t kArgon2Lanes = 1;

// A derived key, wiped when it goes out of scope.
class Key {
 public:
  Key() = default;
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::array<uint8_t, kKeyLen> bytes_{};
};

// Fails with the key derivation's own error text.
Result<Key> derive_key(std::string_view password, std::string_view salt);

// nonce || ciphertext || tag. Fails with the cipher's error text.
Result<std::string> seal(const Key& key, std::string_view plaintext);

// The plaintext, or the error "decrypt_failed" for any failure (wrong key,
// damaged blob, too short).
Result<std::string> open(const Key& key, std::string_view blob);

// Overwrites the bytes of a string that held secret material.
void wipe(std::string& s);

}  // namespace zv::services::secret_store::blob
