#pragma once
// Processor time for a bench that sets the product beside another program it
// runs: this process's own (every thread) and that of its children that have
// ended and been waited for, so the other program's work is read on the
// same clock as the product's. The table's own "CPU" column counts the
// bench's own thread alone.
#include <sys/resource.h>

namespace zv::bench {

// Seconds of processor time, user and system, of this process and of its
// waited-for children.
inline double process_and_children_cpu_seconds() {
  auto seconds = [](int who) {
    rusage u{};
    ::getrusage(who, &u);
    auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return of(u.ru_utime) + of(u.ru_stime);
  };
  return seconds(RUSAGE_SELF) + seconds(RUSAGE_CHILDREN);
}

}  // namespace zv::bench
