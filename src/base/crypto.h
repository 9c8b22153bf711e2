#pragma once
// Small wrappers over OpenSSL used across subsystems.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::crypto {

// Lowercase hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);

// Raw 32-byte SHA-256.
std::string sha256_raw(std::string_view bytes);

std::string to_hex(std::string_view bytes);

// SHA-256 over bytes handed in piece by piece (files too large to hold). A
// copy goes on from the bytes hashed so far: a text that grew is hashed
// only from where it was before.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Lowercase hexadecimal digest; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  void* ctx_;
};

// Bytes from the operating system's random source; aborts if it fails,
// since nothing secret may be made from a weak source.
std::vector<uint8_t> random_bytes(size_t n);

// Random UUID version 4 in lower-case canonical form.
std::string uuid_v4();

// Constant-time comparison of two byte strings of any length.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace zv::crypto
