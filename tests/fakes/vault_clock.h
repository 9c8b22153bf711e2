#pragma once
// Pins the clock every vault module reads, so tests can seal on a given day
// and then start again on the next one.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "state/vault_chrono.h"

namespace zv::testing {

class VaultClock {
 public:
  explicit VaultClock(int64_t ms) {
    set(ms);
    state::vault_chrono::set_clock(&now);
  }
  ~VaultClock() { state::vault_chrono::set_clock(nullptr); }
  VaultClock(const VaultClock&) = delete;
  VaultClock& operator=(const VaultClock&) = delete;

  static void set(int64_t ms) { ms_.store(ms); }
  static void advance(int64_t ms) { ms_.fetch_add(ms); }

 private:
  static std::chrono::system_clock::time_point now() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  static inline std::atomic<int64_t> ms_{0};
};

// 2025-03-07T12:00:00Z and one day in milliseconds.
inline constexpr int64_t kMar7Noon = 1741348800000;
inline constexpr int64_t kDayMs = 86'400'000;

}  // namespace zv::testing
