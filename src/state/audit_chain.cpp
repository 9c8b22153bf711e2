#include "state/audit_chain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/fs_util.h"
#include "base/line_stream.h"
#include "base/line_tail.h"
#include "base/log_line.h"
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

// While a walk beside the seals reads a chain file without holding it: the
// state the file was in when it started and the state this process's own
// seals have carried it to since. `whole` turns false as soon as the file
// changed in any other way, and the walk then has to start over.
struct AppendTrail {
  fs::path path;
  ChainStamp from;
  ChainStamp to;
  bool whole = true;
};

// One line's step of a walk: the same whether the walk reads the file in
// one go or in two parts.
struct WalkSteps {
  ChainWalk walk;
  std::string expected{kEmptyChainHash};

  // A line past what a seal holds is no seal: the chain breaks there.
  void past_bound() { walk.intact = false; }

  void line(std::string_view raw) {
    std::string_view text = utf8::trim_whitespace(raw);
    if (!walk.intact || text.empty()) return;
    auto e = vault_records::parse_chain_line(text);
    if (!e || !links_to(*e, expected) || seal_hash_of(*e) != e->seal_hash) {
      walk.intact = false;
      return;
    }
    expected = e->seal_hash;
    walk.before_last = std::move(walk.last);
    walk.last = std::move(e->seal_hash);
    ++walk.lines;
  }

  // What follows the last line end, read as the next seal will leave it: a
  // seal that links on, killed before its line end, is ended and walked; the
  // start of a seal killed inside its line is cut and not walked; any other
  // bytes are kept, and break the chain.
  void torn(std::string_view raw) {
    if (!walk.intact || utf8::is_blank(raw)) return;
    auto e = vault_records::parse_chain_line(utf8::trim_whitespace(raw));
    if (e && links_to(*e, expected) && seal_hash_of(*e) == e->seal_hash) line(raw);
    else if (vault_records::torn_seal_start(raw, expected)) walk.torn_bytes = raw.size();
    else walk.intact = false;
  }

  fsx::StoredLines lines() {
    return {.line = [this](std::string_view raw) { line(raw); }, .past_bound = [this](uint64_t, uint64_t) { past_bound(); }};
  }
};

std::mutex& walker_mutex() {
  static std::mutex mu;
  return mu;
}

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
  std::optional<AppendTrail> trail;
};

// A walk beside the seals between its two parts: the lines walked without
// the lock, the offset after the last of them, and the file's state then.
struct WalkBesideSeals::Cursor {
  WalkSteps steps;
  uint64_t offset = 0;
  ChainStamp from;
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

// Walks the lines of `chain` from byte `from` up to `size`, its length with
// the chain held: the lines ended by then, then the bytes past the last line
// end as its torn tail, read only when a seal could have left them.
Status walk_to_end(WalkSteps& steps, const fs::path& chain, uint64_t from, uint64_t size) {
  ZV_TRY(fed, fsx::for_each_line_in(chain, from, size, kSealLine, steps.lines()));
  if (fed >= size) return {};
  if (size - fed > kMaxSealLineBytes) {
    steps.past_bound();
    return {};
  }
  ZV_TRY(torn, vault_files::read_bytes_at(chain, fed, size - fed));
  steps.torn(torn);
  return {};
}

Result<ChainWalk> walk_chain_file(const fs::path& chain, const std::optional<ChainStamp>& stamp) {
  // Streamed: a day of many thousand seals is checked without holding it.
  WalkSteps steps;
  // Without a stamp the file is gone or out of reach, and the read names why.
  auto read = stamp ? walk_to_end(steps, chain, 0, static_cast<uint64_t>(stamp->size))
                    : fsx::for_each_line(chain, kSealLine, steps.lines());
  if (!read) return fail(read.error());
  return std::move(steps.walk);
}

// After this process appended `e` to `chain`, whose state before the append
// was `before`: the remembered walk takes the line's step.
void walk_memo_append(std::optional<WalkMemo>& memo, const fs::path& chain, const std::optional<ChainStamp>& before,
                      const AuditEntry& e) {
  if (!memo || memo->path != chain || !before || !(memo->stamp == *before) || memo->walk.torn_bytes > 0) {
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
      ++walk.lines;
    }
  }
  memo->stamp = *after;
}

// The same for a walk beside the seals under way.
void trail_append(std::optional<AppendTrail>& trail, const fs::path& chain, const std::optional<ChainStamp>& before,
                  bool appended) {
  if (!trail || trail->path != chain) return;
  auto after = appended ? stamp_of(chain) : std::nullopt;
  if (trail->whole && before && after && trail->to == *before) trail->to = *after;
  else trail->whole = false;
}

// The end of a chain file, from its last 64 KiB: its non-blank lines there,
// the first one dropped when the window cut it; `whole` when the window holds
// the whole file.
struct TailWindow {
  std::string text;
  bool whole = true;
};
std::optional<TailWindow> tail_window(const fs::path& chain) {
  constexpr off_t kTailBytes = 64 * 1024;
  auto opened = fsx::open_line_file(chain, O_RDONLY);
  if (!opened) return std::nullopt;
  const int fd = *opened;
  struct stat sb {};
  TailWindow tail;
  if (::fstat(fd, &sb) == 0 && sb.st_size > 0) {
    off_t from = std::max<off_t>(0, sb.st_size - kTailBytes);
    tail.text.resize(static_cast<size_t>(sb.st_size - from));
    ssize_t n = ::pread(fd, tail.text.data(), tail.text.size(), from);
    tail.text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // A first line cut by the window is no line.
    if (from > 0) {
      tail.whole = false;
      auto nl = tail.text.find('\n');
      tail.text.erase(0, nl == std::string::npos ? tail.text.size() : nl + 1);
    }
  }
  ::close(fd);
  return tail;
}

// What a seal links to, as the whole file read would find it: the seal hash
// of the last line that parses with a full hash, the empty-chain hash when
// no line does; nullopt when the end of the file cannot tell.
std::optional<std::string> previous_from_tail(const fs::path& chain) {
  auto tail = tail_window(chain);
  if (!tail) return std::nullopt;
  std::vector<std::string_view> lines = vault_text::nonblank_lines(tail->text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto e = vault_records::parse_chain_line(utf8::trim_whitespace(*it));
    if (e && e->seal_hash.size() == 64) return std::move(e->seal_hash);
  }
  if (tail->whole) return std::string(kEmptyChainHash);
  return std::nullopt;
}

// The caller holds the chain lock and the line goes out in one write, so
// neither a crash nor another process sealing leaves half a line behind. The
// line is durable before the anchor names it, so a power loss never takes
// back a line the anchor names. When the line cannot be written whole and
// durable, or the anchor not after it (a full disk fails the anchor's new
// file while the line still fits the chain file's last block), the line is
// taken back: a seal that fails leaves the chain and the anchor as they were
// and agreeing, and a retry records the event once.
Status write_line_and_anchor(const DayFiles& files, std::string_view line, std::string_view seal_hash) {
  const bool existed = vault_files::present(files.chain);
  auto chain = fsx::AppendFile::open(files.chain);
  if (!chain) return fail("Failed to open audit chain: " + chain.error());
  // A chain file this seal made goes again; one that was there keeps the
  // length it had.
  auto take_back = [&](std::optional<uint64_t> length) {
    if (!existed) (void)::unlink(files.chain.c_str());
    else if (length) (void)chain->truncate_to(*length);
  };
  auto length = chain->size();
  if (!length) {
    take_back(std::nullopt);
    return fail("Failed to write audit chain: " + length.error());
  }
  if (auto written = chain->write_line(line); !written) {
    take_back(*length);
    return fail("Failed to write audit chain: " + written.error());
  }
  if (auto synced = chain->sync_data(); !synced) {
    take_back(*length);
    return fail("Failed to write audit chain: " + synced.error());
  }
  if (auto anchored = fsx::atomic_write(files.anchor, seal_hash); !anchored) {
    take_back(*length);
    return fail("Failed to write audit anchor: " + anchored.error());
  }
  return {};
}

}  // namespace

Result<ChainWalk> walk_chain(ChainLock& held, const fs::path& chain) {
  auto before = stamp_of(chain);
  auto& memo = held.memo().walk;
  if (before && memo && memo->path == chain && memo->stamp == *before) return memo->walk;
  auto walk = walk_chain_file(chain, before);
  if (!walk) return walk;
  // Kept only when nothing changed the file while it was read.
  if (auto after = stamp_of(chain); before && after && *before == *after) memo = WalkMemo{chain, *after, *walk};
  else memo.reset();
  return walk;
}

WalkBesideSeals::WalkBesideSeals(AppHandle& app, fs::path chain)
    : one_walker_(walker_mutex()), chain_(std::move(chain)) {
  std::optional<ChainStamp> from;
  {
    ChainLock held(app, false);
    from = stamp_of(chain_);
    const auto& known = held.memo().walk;
    if (!from || (known && known->path == chain_ && known->stamp == *from)) return;
    held.memo().trail = AppendTrail{chain_, *from, *from};
  }
  // Every line that ends before the size seen under the lock was written
  // whole by then; what lies beyond is walked under the lock.
  auto c = std::make_shared<Cursor>();
  c->from = *from;
  auto fed = fsx::for_each_line_in(chain_, 0, static_cast<uint64_t>(from->size), kSealLine, c->steps.lines());
  if (!fed) return;  // the whole walk under the lock meets the same fault and names it
  c->offset = *fed;
  cursor_ = std::move(c);
}

Result<ChainWalk> WalkBesideSeals::finish(ChainLock& held) {
  auto& memo = held.memo();
  std::optional<AppendTrail> trail = std::exchange(memo.trail, std::nullopt);
  auto now = stamp_of(chain_);
  const bool carried = cursor_ && trail && trail->whole && trail->path == chain_ && trail->from == cursor_->from &&
                       now && trail->to == *now;
  if (carried) {
    if (walk_to_end(cursor_->steps, chain_, cursor_->offset, static_cast<uint64_t>(now->size))) {
      if (auto after = stamp_of(chain_); after && *after == *now) memo.walk = WalkMemo{chain_, *now, cursor_->steps.walk};
      return cursor_->steps.walk;
    }
  }
  return walk_chain(held, chain_);
}

std::optional<ChainTail> chain_tail(const fs::path& chain) {
  auto window = tail_window(chain);
  if (!window) return std::nullopt;
  std::vector<std::string_view> lines = vault_text::nonblank_lines(window->text);
  if (lines.size() < 2) return std::nullopt;
  auto seal_hash = [](std::string_view line) -> std::optional<std::string> {
    auto e = vault_records::parse_chain_line(utf8::trim_whitespace(line));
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
  // A walk of the file as it stands knows its end and its length already.
  if (const auto& known = held.memo().walk; known && known->path == chain && known->walk.intact) {
    if (auto stamp = stamp_of(chain); stamp && known->stamp == *stamp)
      return ChainHead{known->walk.last.value_or(std::string(kEmptyChainHash)), known->walk.lines};
  }
  // Otherwise the file's end names the seal to link to, and only the count
  // of its lines needs the rest, streamed.
  auto count = vault_files::count_nonblank_lines(chain, kSealLine);
  if (!count) return fail("Failed to read audit chain for count: " + count.error());
  if (auto previous = previous_from_tail(chain)) return ChainHead{std::move(*previous), *count};
  // The end could not tell: every line is read, streamed as well.
  auto read = fsx::for_each_line(
      chain, kSealLine,
      {.line =
           [&](std::string_view raw) {
             std::string_view line = utf8::trim_whitespace(raw);
             if (line.empty()) return;
             ++head.position;
             auto e = vault_records::parse_chain_line(line);
             if (e && e->seal_hash.size() == 64) head.previous = std::move(e->seal_hash);
           },
       .past_bound = [&](uint64_t, uint64_t) { ++head.position; }});
  if (!read) return fail("Failed to read audit chain for count: " + read.error());
  return head;
}

bool torn_tail_unacknowledged(const std::optional<std::string>& anchor, const std::optional<std::string>& last,
                              const std::optional<std::string>& before_last) {
  if (!anchor) return true;
  return *anchor == last.value_or(std::string(kEmptyChainHash)) ||
         *anchor == before_last.value_or(std::string(kEmptyChainHash));
}

namespace {

// The last two non-blank lines of a chain file that end before byte `end`,
// which follows a line end: how many there are (up to two) and their seal
// hashes, none for a line that does not parse.
struct LastLines {
  uint64_t count = 0;
  std::optional<std::string> last;
  std::optional<std::string> before_last;

  void line(std::string_view raw) {
    std::string_view text = utf8::trim_whitespace(raw);
    if (text.empty()) return;
    unreadable();
    if (auto e = vault_records::parse_chain_line(text)) last = std::move(e->seal_hash);
  }
  void unreadable() {
    before_last = std::move(last);
    last.reset();
    count = std::min<uint64_t>(count + 1, 2);
  }
};

Result<LastLines> last_lines_before(const fs::path& chain, uint64_t end) {
  // Nearly always the end of the file holds both; otherwise the lines before
  // `end` are streamed.
  constexpr uint64_t kWindow = 64 * 1024;
  const uint64_t from = end > kWindow ? end - kWindow : 0;
  LastLines found;
  std::string window(static_cast<size_t>(end - from), '\0');
  ZV_TRY(fd, fsx::open_line_file(chain, O_RDONLY));
  const ssize_t n = ::pread(fd, window.data(), window.size(), static_cast<off_t>(from));
  ::close(fd);
  if (n == static_cast<ssize_t>(window.size())) {
    std::string_view text = window;
    // A first line the window cut is no line.
    if (from > 0) {
      const size_t nl = text.find('\n');
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    for (std::string_view line : vault_text::nonblank_lines(text)) found.line(line);
    if (found.count == 2 || from == 0) return found;
  }
  found = {};
  ZV_TRY(fsx::for_each_line_in(chain, 0, end, kSealLine,
                                       {.line = [&](std::string_view raw) { found.line(raw); },
                                        .past_bound = [&](uint64_t, uint64_t) { found.unreadable(); }}));
  return found;
}

// Whether `torn` is a whole seal that links on to the lines before it.
bool links_on(std::string_view torn, const LastLines& before) {
  std::string_view text = utf8::trim_whitespace(torn);
  if (text.empty()) return false;
  auto e = vault_records::parse_chain_line(text);
  if (!e || seal_hash_of(*e) != e->seal_hash) return false;
  if (before.count == 0) return links_to(*e, kEmptyChainHash);
  return before.last && links_to(*e, *before.last);
}

// What the repair does with a torn last line: cut it, or end it and keep it,
// and why, in the words of its diagnostic line.
struct TornVerdict {
  bool cut = false;
  std::string why;
};

// Only what a seal killed inside its line leaves, never acknowledged, is
// cut: the chain then reads as it did before the seal was begun. Anything
// else stays, as the seal or the break it is.
Result<TornVerdict> judge_torn(const fsx::TornLine& torn, const DayFiles& files) {
  if (torn.past_bound) return TornVerdict{false, "it runs past what a seal holds, so no seal left it"};
  ZV_TRY(before, last_lines_before(files.chain, torn.at));
  if (links_on(torn.bytes, before))
    return TornVerdict{false, "a whole seal linking to the line before it, written but for its line end"};
  const auto previous = before.count == 0 ? std::optional<std::string>(kEmptyChainHash) : before.last;
  if (!previous || !vault_records::torn_seal_start(torn.bytes, *previous))
    return TornVerdict{false, "they are not the start of a seal as the vault writes it"};
  if (!torn_tail_unacknowledged(present_anchor(files.anchor), before.last, before.before_last))
    return TornVerdict{false, "the anchor names a seal past the lines before them"};
  return TornVerdict{true, "a seal killed inside its line left them without its line end, never acknowledged"};
}

}  // namespace

Result<TornTailRepair> repair_torn_tail(ChainLock& held, const DayFiles& files) {
  const fs::path& chain = files.chain;
  ZV_TRY(torn, fsx::torn_last_line(chain, kSealLine));
  if (!torn) return TornTailRepair::None;
  ZV_TRY(verdict, judge_torn(*torn, files));
  const std::string name = chain.filename().string();
  auto file = fsx::AppendFile::open(chain, fsx::kPrivateFileMode, false);
  if (!file) return fail(file.error());
  // Whatever comes of it, the file is no longer as this process last saw it.
  ChainMemo& memo = held.memo();
  memo.walk.reset();
  memo.head.reset();
  if (memo.trail && memo.trail->path == chain) memo.trail->whole = false;

  if (verdict.cut) {
    ZV_TRY(file->truncate_to(torn->at));
    write_log_line("[audit_vault] cut the last " + std::to_string(torn->bytes.size()) + " bytes of " + name + ": " +
                   verdict.why);
    return TornTailRepair::Cut;
  }
  ZV_TRY(file->write_all("\n"));
  ZV_TRY(file->sync_data());
  const std::string what =
      torn->past_bound ? "the last line" : "the last " + std::to_string(torn->bytes.size()) + " bytes";
  write_log_line("[audit_vault] ended " + what + " of " + name + " as a line, kept: " + verdict.why);
  return TornTailRepair::Ended;
}

Result<uint64_t> append_and_anchor(ChainLock& held, const DayFiles& files, const ChainHead& head,
                                   const AuditEntry& e) {
  ChainMemo& memo = held.memo();
  const fs::path& chain = files.chain;
  const std::string line = dump_compact(entry_to_json(e));
  if (line.size() > kMaxSealLineBytes)
    return fail("Failed to write audit chain: a seal of " + std::to_string(line.size()) + " bytes, more than " +
                std::to_string(kMaxSealLineBytes));
  const auto before_append = stamp_of(chain);
  if (auto st = write_line_and_anchor(files, line, e.seal_hash); !st) {
    memo.walk.reset();
    memo.head.reset();
    trail_append(memo.trail, chain, before_append, false);
    return fail(st.error());
  }
  walk_memo_append(memo.walk, chain, before_append, e);
  trail_append(memo.trail, chain, before_append, true);
  if (auto stamp = stamp_of(chain)) memo.head = HeadMemo{chain, stamp->size, ChainHead{e.seal_hash, head.position + 1}};
  else memo.head.reset();
  return static_cast<uint64_t>(line.size() + 1);
}

}  // namespace zv::state::audit_vault
