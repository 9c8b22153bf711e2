#include "state/audit_chain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fs_util.h"
#include "base/utf8.h"
#include "state/audit_json.h"
#include "state/vault_files.h"
#include "state/vault_records.h"
#include "state/vault_rollover.h"
#include "state/vault_text.h"

namespace zv::state::audit_vault {

namespace fs = std::filesystem;

namespace {

// What identifies one state of a chain file: an append changes its size and
// times, a rewrite its inode, and the change time cannot be set back.
struct ChainStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const ChainStamp& o) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return dev == o.dev && ino == o.ino && size == o.size && same(mtime, o.mtime) && same(ctime, o.ctime);
  }
};

std::optional<ChainStamp> stamp_of(const fs::path& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
  return ChainStamp{sb.st_dev, sb.st_ino, sb.st_size, sb.st_mtim, sb.st_ctim};
}

// The last walk of a chain file with the state of the file it walked.
struct WalkMemo {
  fs::path path;
  ChainStamp stamp;
  ChainWalk walk;
};

// The head this process's last seal left, with the size of the file then.
struct HeadMemo {
  fs::path path;
  off_t size = 0;
  ChainHead head;
};

}  // namespace

// Start-up checks the day's chain several times over (the interrupted-seal
// recovery, self-healing, the interface's own check) and a busy day holds a
// hundred thousand lines: while the file is as it was, so is its walk, and
// this process's own seals carry it forward by their line. A seal that finds
// the file as this process's last seal left it reads only its end instead of
// the whole day. Both are only read and written under the chain lock.
struct ChainMemo {
  std::optional<WalkMemo> walk;
  std::optional<HeadMemo> head;
};

std::mutex& chain_mutex() {
  static std::mutex mu;
  return mu;
}

ChainLock::ChainLock(AppHandle& app, bool create_vault) : mutex_(chain_mutex()) {
  auto root = vault_rollover::vault_root(app);
  if (!root) return;
  if (create_vault) (void)vault_files::create_vault_dirs(app, *root);
  // The lock file is opened per hold: it costs microseconds beside a seal's
  // flushes, and a cached descriptor would outlive a vault folder that was
  // moved or removed under it.
  fd_ = fsx::open_file(*root / kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

ChainLock::~ChainLock() {
  // Closing the descriptor releases the advisory lock.
  if (fd_ >= 0) ::close(fd_);
}

ChainMemo& ChainLock::memo() {
  static ChainMemo memo;
  return memo;
}

Result<DayFiles> day_files(AppHandle& app, const std::string& key) {
  ZV_TRY(root, vault_rollover::vault_root(app));
  DayFiles f;
  f.hot = root / "hot";
  f.chain = f.hot / vault_rollover::dated_name(vault_rollover::kAuditChain, key);
  f.anchor = f.hot / vault_rollover::dated_name(vault_rollover::kAnchor, key);
  f.receipt = f.hot / ("close_receipt-" + key + ".bin");
  return f;
}

Result<std::string> read_anchor_file(const fs::path& path) {
  ZV_TRY(text, vault_files::read_text(path));
  std::string_view t = utf8::trim_whitespace(text);
  if (t.size() != 64) return std::string(kEmptyChainHash);
  return std::string(t);
}

std::optional<std::string> present_anchor(const fs::path& path) {
  if (!vault_files::present(path)) return std::nullopt;
  auto a = read_anchor_file(path);
  if (!a) return std::nullopt;
  return std::move(*a);
}

namespace {

Result<ChainWalk> walk_chain_file(const fs::path& chain) {
  // Streamed: a day of many thousand seals is checked without holding it.
  ChainWalk walk;
  std::string expected(kEmptyChainHash);
  auto read = vault_files::for_each_line(chain, [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (!walk.intact || line.empty()) return;
    auto e = vault_records::parse_audit_line(line);
    if (!e || !links_to(*e, expected) || seal_hash_of(*e) != e->seal_hash) {
      walk.intact = false;
      return;
    }
    expected = e->seal_hash;
    walk.before_last = std::move(walk.last);
    walk.last = std::move(e->seal_hash);
  });
  if (!read) return fail(read.error());
  return walk;
}

// After this process appended `e` to `chain`, whose state before the append
// was `before`: the remembered walk takes the line's step.
void walk_memo_append(std::optional<WalkMemo>& memo, const fs::path& chain, const std::optional<ChainStamp>& before,
                      const AuditEntry& e) {
  if (!memo || memo->path != chain || !before || !(memo->stamp == *before)) {
    memo.reset();
    return;
  }
  auto after = stamp_of(chain);
  if (!after) {
    memo.reset();
    return;
  }
  ChainWalk& walk = memo->walk;
  if (walk.intact) {
    if (!links_to(e, walk.last.value_or(std::string(kEmptyChainHash)))) {
      walk.intact = false;
    } else {
      walk.before_last = std::move(walk.last);
      walk.last = e.seal_hash;
    }
  }
  memo->stamp = *after;
}

// The caller holds the chain lock and the line goes out in one write, so
// neither a crash nor another process sealing leaves half a line behind.
Status append_chain_line(const fs::path& path, std::string_view line) {
  auto chain = fsx::AppendFile::open(path);
  if (!chain) return fail("Failed to open audit chain: " + chain.error());
  if (auto written = chain->write_line(line); !written)
    return fail("Failed to write audit chain: " + written.error());
  (void)chain->sync_data();
  return {};
}

}  // namespace

Result<ChainWalk> walk_chain(ChainLock& held, const fs::path& chain) {
  auto before = stamp_of(chain);
  auto& memo = held.memo().walk;
  if (before && memo && memo->path == chain && memo->stamp == *before) return memo->walk;
  auto walk = walk_chain_file(chain);
  if (!walk) return walk;
  // Kept only when nothing changed the file while it was read.
  if (auto after = stamp_of(chain); before && after && *before == *after) memo = WalkMemo{chain, *after, *walk};
  else memo.reset();
  return walk;
}

std::optional<ChainTail> chain_tail(const fs::path& chain) {
  constexpr off_t kTailBytes = 64 * 1024;
  int fd = ::open(chain.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat sb {};
  std::string tail;
  if (::fstat(fd, &sb) == 0 && sb.st_size > 0) {
    off_t from = std::max<off_t>(0, sb.st_size - kTailBytes);
    tail.resize(static_cast<size_t>(sb.st_size - from));
    ssize_t n = ::pread(fd, tail.data(), tail.size(), from);
    tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // A first line cut by the window is no line.
    if (from > 0) {
      auto nl = tail.find('\n');
      tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
    }
  }
  ::close(fd);
  std::vector<std::string_view> lines = vault_text::nonblank_lines(tail);
  if (lines.size() < 2) return std::nullopt;
  auto seal_hash = [](std::string_view line) -> std::optional<std::string> {
    line = utf8::trim_whitespace(line);
    if (!utf8::is_valid(line)) return std::nullopt;
    auto e = vault_records::parse_audit_line(line);
    if (!e) return std::nullopt;
    return std::move(e->seal_hash);
  };
  auto before_last = seal_hash(lines[lines.size() - 2]);
  auto last = seal_hash(lines.back());
  if (!before_last || !last) return std::nullopt;
  return ChainTail{std::move(*before_last), std::move(*last)};
}

Result<ChainHead> chain_head(ChainLock& held, const fs::path& chain) {
  ChainHead head;
  if (!vault_files::present(chain)) return head;
  if (auto& memo = held.memo().head; memo && memo->path == chain) {
    auto stamp = stamp_of(chain);
    auto tail = stamp && stamp->size == memo->size ? chain_tail(chain) : std::nullopt;
    if (tail && tail->last == memo->head.previous) return memo->head;
  }
  auto text = vault_files::read_text(chain);
  if (!text) return fail("Failed to read audit chain for count: " + text.error());
  std::vector<std::string_view> lines = vault_text::nonblank_lines(*text);
  head.position = lines.size();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto e = vault_records::parse_audit_line(*it);
    if (e && e->seal_hash.size() == 64) {
      head.previous = e->seal_hash;
      break;
    }
  }
  return head;
}

Result<uint64_t> append_entry(ChainLock& held, const fs::path& chain, const ChainHead& head, const AuditEntry& e) {
  ChainMemo& memo = held.memo();
  const std::string line = dump_compact(entry_to_json(e));
  const auto before_append = stamp_of(chain);
  if (auto st = append_chain_line(chain, line); !st) {
    memo.walk.reset();
    memo.head.reset();
    return fail(st.error());
  }
  walk_memo_append(memo.walk, chain, before_append, e);
  if (auto stamp = stamp_of(chain)) memo.head = HeadMemo{chain, stamp->size, ChainHead{e.seal_hash, head.position + 1}};
  else memo.head.reset();
  return static_cast<uint64_t>(line.size() + 1);
}

}  // namespace zv::state::audit_vault
