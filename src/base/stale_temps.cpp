#include "base/stale_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/fs_util.h"

namespace zv::fsx {

namespace fs = std::filesystem;

namespace {

// Process start times are known to a clock tick and the clocks are read a
// moment apart: a temporary written this close to its owner's start stays.
constexpr double kClockSlackSeconds = 2.0;

// The data folder is a few levels deep; the bound keeps a pathological tree
// from using up descriptors.
constexpr size_t kMaxDepth = 32;

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

// When the process `pid` started, in seconds since the epoch.
std::optional<double> process_start(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold spaces and parentheses; the
  // fields after it are plain. The start time is the 20th of those.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  size_t at = close + 1;
  for (int field = 0; field < 19; ++field) {
    at = stat->find(' ', at + 1);
    if (at == std::string::npos) return std::nullopt;
  }
  char* end = nullptr;
  unsigned long long ticks = std::strtoull(stat->c_str() + at + 1, &end, 10);
  if (end == stat->c_str() + at + 1) return std::nullopt;
  long per_second = ::sysconf(_SC_CLK_TCK);
  timespec boot{}, now{};
  if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0)
    return std::nullopt;
  double since_boot = static_cast<double>(ticks) / static_cast<double>(per_second);
  return seconds(now) - (seconds(boot) - since_boot);
}

bool digits(std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos; }

// Removes `name` in the folder `dir` (open as `dirfd`) when it is a stale
// temporary: a file, or a folder with all it holds.
bool remove_if_stale(int dirfd, const fs::path& dir, const char* name, const struct stat& st) {
  auto owner = temp_owner(name);
  if (!owner || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) || !temp_is_stale(*owner, st)) return false;
  if (S_ISREG(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0;
  std::error_code ec;
  fs::remove_all(dir / name, ec);
  return !ec;
}

// Sweeps the folder open as `dirfd` (`rel` below the root) and, while
// `depth` is under `levels`, the folders below it that `enter` allows.
void sweep(int dirfd, const fs::path& dir, const fs::path& rel, size_t depth, size_t levels, const EnterFolder& enter,
           size_t& removed) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (remove_if_stale(dirfd, dir, e->d_name, st)) {
      ++removed;
      continue;
    }
    if (!S_ISDIR(st.st_mode) || depth + 1 >= levels) continue;
    if (enter && !enter(rel / e->d_name)) continue;
    int sub = ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) sweep(sub, dir / e->d_name, rel / e->d_name, depth + 1, levels, enter, removed);
  }
  ::closedir(d);
}

size_t sweep_from(const fs::path& root, size_t levels, const EnterFolder& enter) {
  size_t removed = 0;
  // The root itself may be a link (a data folder kept elsewhere).
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) sweep(fd, root, {}, 0, levels, enter, removed);
  return removed;
}

}  // namespace

std::optional<pid_t> temp_owner(std::string_view name) {
  size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !digits(name.substr(dash + 1))) return std::nullopt;
  std::string_view head = name.substr(0, dash);
  size_t mark = head.rfind('-');
  if (mark == std::string_view::npos || mark < 4) return std::nullopt;
  std::string_view tag = head.substr(mark - 4, 5);
  if (tag != ".tmp-" && tag != ".new-") return std::nullopt;
  std::string_view pid = head.substr(mark + 1);
  if (!digits(pid) || pid.size() > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

bool temp_is_stale(pid_t owner, const struct stat& st) {
  if (owner <= 0) return false;
  if (::kill(owner, 0) != 0 && errno == ESRCH) return true;
  // A process holds the id (the window and the command runner write side by
  // side). The writer had started before it wrote; one that started after
  // the last write got the id once the writer had ended.
  auto started = process_start(owner);
  return started && *started > seconds(st.st_mtim) + kClockSlackSeconds;
}

size_t remove_stale_temps(const fs::path& dir) { return sweep_from(dir, 1, {}); }

size_t remove_stale_temps_below(const fs::path& root, const EnterFolder& enter) {
  return sweep_from(root, kMaxDepth, enter);
}

}  // namespace zv::fsx
