#pragma once
// Small helpers of the retrieval subsystem: digests, the embedding blob and
// the store's UTC time stamps.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv::services::rag_engine::utils {

// Lowercase hexadecimal SHA-256 (64 characters).
std::string sha256_hex(std::string_view bytes);

// Each float's four little-endian IEEE 754 bytes, in order: the form vec0
// stores and matches.
std::string floats_to_bytes(const std::vector<float>& values);

// "YYYY-MM-DDTHH:MM:SSZ" of the current UTC time (1970-01-01T00:00:00Z when
// the clock is before the epoch).
std::string iso_now();
// The same form for whole seconds since the epoch.
std::string iso_from_unix_seconds(uint64_t seconds);

}  // namespace zv::services::rag_engine::utils
