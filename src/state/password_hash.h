#pragma once
// Argon2 password hashes in the PHC string format
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", Base64 without padding).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::state::password_hash {

// Costs of new hashes: Argon2id, version 0x13, 19456 KiB, 2 passes, 1 lane,
// a 16-byte salt and a 32-byte output.
inline constexpr uint32_t kMemoryKib = 19456;
inline constexpr uint32_t kPasses = 2;
inline constexpr uint32_t kLanes = 1;

// A stored hash never makes verification spend more than this: a tampered
// file must not be able to exhaust memory or hold the caller for minutes.
inline constexpr uint32_t kMaxMemoryKib = 262144;  // 256 MiB
inline constexpr uint32_t kMaxPasses = 32;
inline constexpr uint32_t kMaxLanes = 16;

// The fields of a PHC string as written; values are checked when verifying.
struct Phc {
  std::string algorithm;
  std::optional<uint32_t> version;
  std::vector<std::pair<std::string, std::string>> params;  // in written order
  std::optional<std::string> salt_b64;
  std::optional<std::vector<uint8_t>> hash;
};

// Hashes `password` with the costs above and a fresh random salt.
Result<std::string> hash_new(std::string_view password);

// The same with a given salt (for tests and checks).
Result<std::string> hash_with_salt(std::string_view password, const std::vector<uint8_t>& salt);

// Splits a PHC string; fails with a description of the syntax fault.
Result<Phc> parse(std::string_view text);

// True only when the hash names a supported algorithm, version and costs
// (absent m, t, p read as 19456, 2, 1; absent version as 19) and recomputing
// it over `password` gives the stored output (compared in constant time).
bool verify(const Phc& phc, std::string_view password);

// Base64 without padding, standard alphabet, as PHC strings use it.
std::string b64_encode(const uint8_t* data, size_t len);
std::optional<std::vector<uint8_t>> b64_decode(std::string_view text);

}  // namespace zv::state::password_hash
