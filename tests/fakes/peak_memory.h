#pragma once
// How much more memory the process held at its peak during a call than just
// before it, as the kernel counts what is resident: a test can tell that a
// reading never held a line of hundreds of megabytes, whatever the allocator
// does with what it frees. The kernel's peak is set back to what is resident
// before the call, so an earlier test's peak counts for nothing.
#include <cstdint>
#include <fstream>
#include <string>

namespace zv::testing {

// A "Vm...:" figure of /proc/self/status, in bytes.
inline uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string name;
  uint64_t kib = 0;
  while (in >> name) {
    if (name == key) {
      in >> kib;
      return kib * 1024;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

template <class F>
uint64_t peak_memory_growth(F&& call) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const uint64_t before = status_bytes("VmRSS:");
  call();
  const uint64_t peak = status_bytes("VmHWM:");
  return peak > before ? peak - before : 0;
}

}  // namespace zv::testing
