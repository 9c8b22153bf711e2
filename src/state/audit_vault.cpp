#include "state/audit_vault.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "state/kernel_log.h"
#include "state/vault_chrono.h"
#include "state/vault_files.h"
#include "state/vault_records.h"
#include "state/vault_rollover.h"
#include "state/vault_text.h"

namespace zv::state::audit_vault {

namespace fs = std::filesystem;
using vault_rollover::dated_name;

std::string hash_text(std::string_view text) { return crypto::sha256_hex(text); }

std::string seal_hash_of(const AuditEntry& e) {
  // Hashed field by field: the joined input is never built.
  static constexpr std::string_view kSep = "|||";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  const std::string* parts[] = {&e.device_hash,    &e.authenticator_hash, &e.active_model_hash, &e.route_model_hash,
                                &e.timestamp_hash, &e.payload_hash,       &e.previous_hash};
  for (const std::string* p : parts) {
    EVP_DigestUpdate(ctx, p->data(), p->size());
    EVP_DigestUpdate(ctx, kSep.data(), kSep.size());
  }
  EVP_DigestUpdate(ctx, e.event_type.data(), e.event_type.size());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return crypto::to_hex(std::string_view(reinterpret_cast<char*>(md), len));
}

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

Json entry_to_json(const AuditEntry& e) {
  Json j = Json::object();
  j["schemaVersion"] = e.schema_version;
  j["eventType"] = e.event_type;
  // Beyond 64 bits the JSON value can only be a floating-point number; it is
  // the same number the page reads from the digits.
  if (e.timestamp_digits.empty()) j["timestampMs"] = e.timestamp_ms;
  else j["timestampMs"] = std::stod(e.timestamp_digits);
  j["deviceHash"] = e.device_hash;
  j["authenticatorHash"] = e.authenticator_hash;
  j["activeModelHash"] = e.active_model_hash;
  j["routeModelHash"] = e.route_model_hash;
  j["timestampHash"] = e.timestamp_hash;
  j["payloadHash"] = e.payload_hash;
  j["previousHash"] = e.previous_hash;
  j["riskTier"] = e.risk_tier;
  j["approved"] = e.approved;
  j["sealHash"] = e.seal_hash;
  return j;
}

Json result_to_json(const AuditSealResult& r) {
  const AuditEntry& e = r.entry;
  Json j = Json::object();
  j["eventType"] = e.event_type;
  j["timestampMs"] = e.timestamp_ms;
  j["deviceHash"] = e.device_hash;
  j["authenticatorHash"] = e.authenticator_hash;
  j["activeModelHash"] = e.active_model_hash;
  j["routeModelHash"] = e.route_model_hash;
  j["timestampHash"] = e.timestamp_hash;
  j["payloadHash"] = e.payload_hash;
  j["previousHash"] = e.previous_hash;
  j["sealHash"] = e.seal_hash;
  j["chainPosition"] = r.chain_position;
  j["bytesWritten"] = r.bytes_written;
  return j;
}

Result<AuditSealRequest> request_from_json(const Json& j) {
  static const strict::Record kRequest{"AuditSealRequest",
                                       {
                                           strict::required("eventType", strict::string()),
                                           strict::optional("profileId", strict::string()),
                                           strict::optional("authenticatorHash", strict::string()),
                                           strict::optional("activeModelHash", strict::string()),
                                           strict::optional("routeModelHash", strict::string()),
                                           strict::optional("payloadHash", strict::string()),
                                           strict::optional("riskTier", strict::string()),
                                           strict::optional("approved", strict::boolean()),
                                       }};
  ZV_TRY(rec, strict::read_ipc(kRequest, j));
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Json& v = rec.at(key);
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
  };
  AuditSealRequest r;
  r.event_type = rec.at("eventType").get<std::string>();
  r.profile_id = text("profileId");
  r.authenticator_hash = text("authenticatorHash");
  r.active_model_hash = text("activeModelHash");
  r.route_model_hash = text("routeModelHash");
  r.payload_hash = text("payloadHash");
  r.risk_tier = text("riskTier");
  if (const Json& a = rec.at("approved"); !a.is_null()) r.approved = a.get<bool>();
  return r;
}

namespace {

struct DayFiles {
  fs::path hot;
  fs::path chain;
  fs::path anchor;
  fs::path receipt;
};

// Every path of one day, derived from one day key so that an operation
// running across UTC midnight stays on one day.
Result<DayFiles> day_files(AppHandle& app, const std::string& key) {
  ZV_TRY(root, vault_rollover::vault_root(app));
  DayFiles f;
  f.hot = root / "hot";
  f.chain = f.hot / dated_name(vault_rollover::kAuditChain, key);
  f.anchor = f.hot / dated_name(vault_rollover::kAnchor, key);
  f.receipt = f.hot / ("close_receipt-" + key + ".bin");
  return f;
}

const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v && !utf8::is_valid(v)) return nullptr;
  return v;
}

std::string device_text() {
  const char* host = env_text("COMPUTERNAME");
  if (!host) host = env_text("HOSTNAME");
  return std::string("linux|x86_64|") + (host ? host : "unknown-device");
}

// The anchor file's content as a hash: trimmed, exactly 64 bytes, else the
// empty-chain hash.
Result<std::string> read_anchor_file(const fs::path& path) {
  ZV_TRY(text, vault_files::read_text(path));
  std::string_view t = utf8::trim_whitespace(text);
  if (t.size() != 64) return std::string(kEmptyChainHash);
  return std::string(t);
}

void newest_first(std::vector<AuditEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.timestamp_ms > b.timestamp_ms; });
}

// The time stamp of a chain line read straight from its text: a string value
// cannot hold an unescaped quote, so the bytes "timestampMs": only occur as
// the key. Used to rank lines before paying for a full parse.
std::optional<uint64_t> quick_timestamp(std::string_view line) {
  constexpr std::string_view key = "\"timestampMs\":";
  auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  uint64_t v = 0;
  size_t digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 19; ++at, ++digits) v = v * 10 + (line[at] - '0');
  if (digits == 0 || (at < line.size() && line[at] != ',' && line[at] != '}' && line[at] != ' ')) return std::nullopt;
  return v;
}

// Every entry parsed, the reference for what a page holds.
Result<std::vector<AuditEntry>> read_page_parsing_all(const fs::path& file, size_t limit, std::optional<uint64_t> before) {
  struct Ranked {
    AuditEntry entry;
    size_t index;
  };
  // Heap order: the front is the entry that would drop out first.
  auto worse_first = [](const Ranked& a, const Ranked& b) {
    return a.entry.timestamp_ms != b.entry.timestamp_ms ? a.entry.timestamp_ms > b.entry.timestamp_ms
                                                        : a.index < b.index;
  };
  std::vector<Ranked> kept;
  size_t index = 0;
  auto read = vault_files::for_each_line(file, [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (line.empty()) return;
    auto e = vault_records::parse_audit_line(line);
    if (!e || (before && e->timestamp_ms >= *before)) return;
    ++index;
    if (kept.size() < limit) {
      kept.push_back({std::move(*e), index});
      std::push_heap(kept.begin(), kept.end(), worse_first);
    } else if (limit > 0 && e->timestamp_ms > kept.front().entry.timestamp_ms) {
      std::pop_heap(kept.begin(), kept.end(), worse_first);
      kept.back() = {std::move(*e), index};
      std::push_heap(kept.begin(), kept.end(), worse_first);
    }
  });
  if (!read) return fail(read.error());
  std::sort_heap(kept.begin(), kept.end(), worse_first);
  std::vector<AuditEntry> out;
  out.reserve(kept.size());
  for (auto& r : kept) out.push_back(std::move(r.entry));
  return out;
}

// Up to `limit` entries older than `before`, newest first; equal times keep
// file order. The file is streamed and only the lines still in the running
// are kept, so a page costs memory for the page, not for the day. Lines are
// ranked by their time stamp and parsed only once they made the page; when a
// kept line does not parse (or disagrees with its quick reading), the page is
// read again parsing every line, so a torn line never shortens a page.
Result<std::vector<AuditEntry>> read_page(const fs::path& file, size_t limit, std::optional<uint64_t> before) {
  struct Ranked {
    uint64_t ts;
    size_t index;
    std::string line;
  };
  auto worse_first = [](const Ranked& a, const Ranked& b) { return a.ts != b.ts ? a.ts > b.ts : a.index < b.index; };
  std::vector<Ranked> kept;
  size_t index = 0;
  bool unreadable = false;
  auto read = vault_files::for_each_line(file, [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (line.empty()) return;
    auto ts = quick_timestamp(line);
    if (!ts) {
      // Not rankable without a parse: let the full reading decide.
      unreadable = true;
      return;
    }
    if (before && *ts >= *before) return;
    ++index;
    if (kept.size() < limit) {
      kept.push_back({*ts, index, std::string(line)});
      std::push_heap(kept.begin(), kept.end(), worse_first);
    } else if (limit > 0 && *ts > kept.front().ts) {
      std::pop_heap(kept.begin(), kept.end(), worse_first);
      kept.back().ts = *ts;
      kept.back().index = index;
      kept.back().line.assign(line);
      std::push_heap(kept.begin(), kept.end(), worse_first);
    }
  });
  if (!read) return fail(read.error());
  if (unreadable) return read_page_parsing_all(file, limit, before);
  std::sort_heap(kept.begin(), kept.end(), worse_first);
  std::vector<AuditEntry> out;
  out.reserve(kept.size());
  for (auto& r : kept) {
    auto e = vault_records::parse_audit_line(r.line);
    if (!e || e->timestamp_ms != r.ts) return read_page_parsing_all(file, limit, before);
    out.push_back(std::move(*e));
  }
  return out;
}

// The caller holds the chain lock and the line goes out in one write, so
// neither a crash nor another process sealing leaves half a line behind. The
// line is on disk before the anchor names it, or a power loss could leave an
// anchor pointing past the end of the chain.
Status append_chain_line(const fs::path& path, std::string_view line) {
  auto chain = fsx::AppendFile::open(path);
  if (!chain) return fail("Failed to open audit chain: " + chain.error());
  if (auto written = chain->write_line(line); !written)
    return fail("Failed to write audit chain: " + written.error());
  (void)chain->sync_data();
  return {};
}

// Today's chain checked line by line (links and seal hashes).
struct ChainWalk {
  bool intact = true;
  std::optional<std::string> last;         // seal hash of the last line
  std::optional<std::string> before_last;  // seal hash of the line before it
};

Result<ChainWalk> walk_chain_file(const fs::path& chain) {
  // Streamed: a day of many thousand seals is checked without holding it.
  ChainWalk walk;
  std::string expected(kEmptyChainHash);
  auto read = vault_files::for_each_line(chain, [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (!walk.intact || line.empty()) return;
    auto e = vault_records::parse_audit_line(line);
    if (!e) {
      walk.intact = false;
      return;
    }
    bool restarts = e->previous_hash == kEmptyChainHash && e->event_type == kTamperDetectedEvent;
    if (!restarts && e->previous_hash != expected) {
      walk.intact = false;
      return;
    }
    if (seal_hash_of(*e) != e->seal_hash) {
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

// The last walk of a chain file with the state of the file it walked. Start-up
// checks the day's chain several times over (the interrupted-seal recovery,
// self-healing, the interface's own check) and a busy day holds a hundred
// thousand lines: while the file is as it was, so is its walk, and this
// process's own seals carry it forward by their line. Used under the chain
// lock only.
struct WalkMemo {
  fs::path path;
  ChainStamp stamp;
  ChainWalk walk;
};

std::optional<WalkMemo>& walk_memo() {
  static std::optional<WalkMemo> memo;
  return memo;
}

Result<ChainWalk> walk_chain(const fs::path& chain) {
  auto before = stamp_of(chain);
  auto& memo = walk_memo();
  if (before && memo && memo->path == chain && memo->stamp == *before) return memo->walk;
  auto walk = walk_chain_file(chain);
  if (!walk) return walk;
  // Kept only when nothing changed the file while it was read.
  if (auto after = stamp_of(chain); before && after && *before == *after) memo = WalkMemo{chain, *after, *walk};
  else memo.reset();
  return walk;
}

// After this process appended `e` to `chain`, whose state before the append
// was `before`: the remembered walk takes the line's step.
void walk_memo_append(const fs::path& chain, const std::optional<ChainStamp>& before, const AuditEntry& e) {
  auto& memo = walk_memo();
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
    bool restarts = e.previous_hash == kEmptyChainHash && e.event_type == kTamperDetectedEvent;
    if (!restarts && e.previous_hash != walk.last.value_or(std::string(kEmptyChainHash))) {
      walk.intact = false;
    } else {
      walk.before_last = std::move(walk.last);
      walk.last = e.seal_hash;
    }
  }
  memo->stamp = *after;
}

// The seal hashes the last two lines of a chain file name, read from its end
// only; nullopt when they cannot be told that way (a short file, a line that
// does not parse), and the whole walk must decide.
struct ChainTail {
  std::string before_last;
  std::string last;
};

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

std::optional<std::string> present_anchor(const fs::path& path) {
  if (!vault_files::present(path)) return std::nullopt;
  auto a = read_anchor_file(path);
  if (!a) return std::nullopt;
  return std::move(*a);
}

// Where the next seal goes in a chain file: the hash it links to and the
// number of lines before it.
struct ChainHead {
  std::string previous{kEmptyChainHash};
  uint64_t position = 0;
};

// The head this process's last seal left, with the size of the file then: a
// busy day's chain holds many thousand lines, and a seal that finds the file
// as it left it reads only its end instead of the whole day.
struct HeadMemo {
  fs::path path;
  off_t size = 0;
  ChainHead head;
};

std::optional<HeadMemo>& head_memo() {
  static std::optional<HeadMemo> memo;
  return memo;
}

// The caller holds the chain lock.
Result<ChainHead> chain_head(const fs::path& chain) {
  ChainHead head;
  if (!vault_files::present(chain)) return head;
  if (auto& memo = head_memo(); memo && memo->path == chain) {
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

// After this process appended the line sealed `seal_hash` at `head`.
void head_memo_append(const fs::path& chain, const ChainHead& head, const std::string& seal_hash) {
  auto stamp = stamp_of(chain);
  if (!stamp) {
    head_memo().reset();
    return;
  }
  head_memo() = HeadMemo{chain, stamp->size, ChainHead{seal_hash, head.position + 1}};
}

}  // namespace

Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest req) {
  // Held from the read of the previous hash to the kernel-log mirror, across
  // threads and processes: two overlapping seals would both link to the same
  // predecessor and break the chain for good.
  ChainLock lock(app);
  // One clock reading gives the time stamp and the day, so the line always
  // lands in the file of the day its time stamp names.
  const uint64_t ts = vault_chrono::now_ms();
  const std::string key = vault_chrono::day_key_from_ms(ts);
  ZV_TRY(files, day_files(app, key));

  // The previous hash and the position both come from today's file; the lock
  // keeps it from changing between the read and the append.
  ZV_TRY(head, chain_head(files.chain));

  AuditEntry e;
  e.event_type = std::move(req.event_type);
  e.timestamp_ms = ts;
  e.device_hash = hash_text(device_text());
  e.authenticator_hash = req.authenticator_hash ? std::move(*req.authenticator_hash)
                                                : hash_text(req.profile_id ? *req.profile_id : "local-unknown");
  e.active_model_hash = req.active_model_hash ? std::move(*req.active_model_hash) : hash_text("model:none");
  e.route_model_hash = req.route_model_hash ? std::move(*req.route_model_hash) : hash_text("route:local");
  e.payload_hash = req.payload_hash ? std::move(*req.payload_hash) : hash_text("{}");
  e.timestamp_hash = hash_text(std::to_string(ts));
  e.previous_hash = head.previous;
  e.seal_hash = seal_hash_of(e);
  e.risk_tier = req.risk_tier ? std::move(*req.risk_tier) : "low";
  e.approved = req.approved.value_or(true);

  if (auto st = vault_files::create_vault_dirs(app, files.hot); !st)
    return fail("Failed to create audit directory: " + st.error());
  const std::string line = dump_compact(entry_to_json(e));
  const auto before_append = stamp_of(files.chain);
  if (auto st = append_chain_line(files.chain, line); !st) {
    walk_memo().reset();
    head_memo().reset();
    return fail(st.error());
  }
  walk_memo_append(files.chain, before_append, e);
  head_memo_append(files.chain, head, e.seal_hash);

  AuditSealResult result;
  result.chain_position = head.position;
  result.bytes_written = line.size() + 1;

  if (auto st = fsx::create_dirs(files.hot); !st) return fail("Failed to create audit anchor directory: " + st.error());
  if (auto st = fsx::atomic_write(files.anchor, e.seal_hash); !st)
    return fail("Failed to write audit anchor: " + st.error());

  // A person's copy only; its failure never fails the seal.
  (void)kernel_log::append_audit_seal(app, e);
  result.entry = std::move(e);
  return result;
}

Result<std::string> read_anchor(AppHandle& app) {
  ZV_TRY(path, vault_rollover::today_anchor_path(app));
  if (!vault_files::present(path)) return std::string(kEmptyChainHash);
  auto anchor = read_anchor_file(path);
  if (!anchor) return fail("Failed to read audit anchor: " + anchor.error());
  return anchor;
}

Result<fs::path> close_receipt_path(AppHandle& app) {
  ZV_TRY(files, day_files(app, vault_chrono::today_utc()));
  return files.receipt;
}

Result<bool> verify(AppHandle& app) {
  ChainLock lock(app, false);
  ZV_TRY(files, day_files(app, vault_chrono::today_utc()));
  if (!vault_files::present(files.chain)) return !vault_files::present(files.anchor);

  auto walk = walk_chain(files.chain);
  if (!walk) return fail("Failed to read audit chain: " + walk.error());
  if (!walk->intact) return false;
  if (!walk->last) return true;
  const std::string& last = *walk->last;

  std::optional<std::string> anchor = present_anchor(files.anchor);
  std::optional<std::string> receipt;
  if (vault_files::present(files.receipt)) {
    if (auto r = vault_files::read_text(files.receipt)) {
      std::string_view t = utf8::trim_whitespace(*r);
      receipt = std::string(t.substr(0, t.find('|')));
    }
  }
  if (!anchor && !receipt) return true;
  return (anchor && *anchor == last) || (receipt && *receipt == last);
}

Result<bool> recover_interrupted_seal(AppHandle& app) {
  ChainLock lock(app, false);
  if (auto dir = app.app_data_dir(); dir) {
    vault_files::remove_stale_temps(*dir);
    vault_files::remove_stale_temps(*dir / "vault");
    vault_files::remove_stale_temps(*dir / "vault" / "hot");
  }
  ZV_TRY(files, day_files(app, vault_chrono::today_utc()));
  if (!vault_files::present(files.chain)) return false;
  std::optional<std::string> anchor = present_anchor(files.anchor);
  // Nearly always the anchor names the last line and there is nothing to
  // catch up: the end of the file tells so without reading the day.
  if (!anchor) return false;
  if (auto tail = chain_tail(files.chain); tail && (*anchor != tail->before_last || *anchor == tail->last)) return false;
  auto walk = walk_chain(files.chain);
  if (!walk) return fail("Failed to read audit chain: " + walk.error());
  if (!walk->intact || !walk->last || !walk->before_last) return false;
  // Only the one gap a seal can leave: the line is durable, its anchor write
  // never happened. The anchor is an unkeyed hash, so rolling it over a line
  // that verifies grants nothing a writer of the files could not do anyway.
  if (!anchor || *anchor != *walk->before_last || *anchor == *walk->last) return false;
  if (auto st = fsx::atomic_write(files.anchor, *walk->last); !st)
    return fail("Failed to write audit anchor: " + st.error());
  (void)kernel_log::append_anchor_catch_up(app, *anchor, *walk->last);
  return true;
}

Status write_close_receipt(AppHandle& app) {
  ChainLock lock(app, false);
  ZV_TRY(anchor, read_anchor(app));
  if (anchor == kEmptyChainHash) return {};
  ZV_TRY(path, close_receipt_path(app));
  if (auto st = vault_files::create_vault_dirs(app, path.parent_path()); !st)
    return fail("Failed to create receipt dir: " + st.error());
  std::string body = anchor + "|" + std::to_string(vault_chrono::now_ms());
  if (auto st = fsx::atomic_write(path, body); !st) return fail("Failed to write close receipt: " + st.error());
  return {};
}

Result<std::vector<AuditEntry>> read_all(AppHandle& app) {
  ChainLock lock(app, false);
  ZV_TRY(path, vault_rollover::today_audit_path(app));
  if (!vault_files::present(path)) return std::vector<AuditEntry>{};
  std::vector<AuditEntry> entries;
  auto read = vault_files::for_each_line(path, [&](std::string_view raw) {
    std::string_view line = utf8::trim_whitespace(raw);
    if (line.empty()) return;
    if (auto e = vault_records::parse_audit_line(line)) entries.push_back(std::move(*e));
  });
  if (!read) return fail("Failed to read audit chain: " + read.error());
  newest_first(entries);
  return entries;
}

Result<std::vector<AuditEntry>> read_tail(AppHandle& app, uint32_t limit, std::optional<uint64_t> before) {
  if (limit == 0) return std::vector<AuditEntry>{};
  if (limit > kReadHardCap)
    return fail("Audit read limit " + std::to_string(limit) + " exceeds hard cap of " + std::to_string(kReadHardCap));
  ChainLock lock(app, false);
  ZV_TRY(path, vault_rollover::today_audit_path(app));
  if (!vault_files::present(path)) return std::vector<AuditEntry>{};
  auto entries = read_page(path, limit, before);
  if (!entries) return fail("Failed to read audit chain: " + entries.error());
  return entries;
}

Result<std::vector<AuditEntry>> read_tail_for_date(AppHandle& app, std::string_view date, uint32_t limit,
                                                   std::optional<uint64_t> before) {
  limit = std::min(limit, kReadHardCap);
  ChainLock lock(app, false);
  ZV_TRY(path, vault_rollover::audit_path_for_date(app, date));
  if (!vault_files::present(path)) return std::vector<AuditEntry>{};
  auto entries = read_page(path, limit, before);
  if (!entries) return fail("Failed to read audit chain for date " + std::string(date) + ": " + entries.error());
  return entries;
}

}  // namespace zv::state::audit_vault
