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

// Bytes from the operating system's random source; aborts if it fails,
// since nothing secret may be made from a weak source.
std::vector<uint8_t> random_bytes(size_t n);

// Random UUID version 4 in lower-case canonical form.
std::string uuid_v4();

// Constant-time comparison of two byte strings of any length.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace zv::crypto
