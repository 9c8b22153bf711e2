#pragma once
// Today's audit chain as a chain: the lock that serialises its writers and
// whole-chain readers, the walk that checks its links and seals, the end a
// new seal links to, and the files of one day. What this process remembers
// of a chain file between two holders of the lock belongs to the lock.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// The one process-wide lock that serialises every writer and whole-chain
// reader of today's audit files within this process.
std::mutex& chain_mutex();

// The lock file in the vault folder that serialises the same work across
// processes (the app, a second instance, the headless runner).
inline constexpr std::string_view kLockFileName = "audit.lock";

// The walk and the head last seen of a chain file (defined with the chain).
struct ChainMemo;

// Holds the chain for one writer or whole-chain reader: the process-wide
// mutex first, then an advisory lock on the vault's lock file. With
// `create_vault` the vault folder is made when missing; without it a vault
// that does not exist yet is guarded by the mutex alone (there is nothing
// on disk to protect). Never nest two of these on one thread.
class ChainLock {
 public:
  explicit ChainLock(AppHandle& app, bool create_vault = true);
  ~ChainLock();
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;

  // What this process remembers of the chain; only a holder may use it.
  ChainMemo& memo();

 private:
  std::unique_lock<std::mutex> mutex_;
  int fd_ = -1;
};

// Every path of one day, derived from one day key so that an operation
// running across UTC midnight stays on one day.
struct DayFiles {
  std::filesystem::path hot;
  std::filesystem::path chain;
  std::filesystem::path anchor;
  std::filesystem::path receipt;
};
Result<DayFiles> day_files(AppHandle& app, const std::string& key);

// The anchor file's content as a hash: trimmed, exactly 64 bytes, else the
// empty-chain hash.
Result<std::string> read_anchor_file(const std::filesystem::path& path);
// The same for an anchor that may be missing or unreadable.
std::optional<std::string> present_anchor(const std::filesystem::path& path);

// A chain file checked line by line (links and seal hashes).
struct ChainWalk {
  bool intact = true;
  std::optional<std::string> last;         // seal hash of the last line
  std::optional<std::string> before_last;  // seal hash of the line before it
  uint64_t lines = 0;                      // non-blank lines walked while intact
  // The bytes past the last line end that a seal killed inside its line left,
  // which are not walked (see repair_torn_tail). A whole seal that links on
  // but lacks its line end is walked as a line; any other bytes there, as a
  // line past what a seal holds anywhere, break the chain.
  uint64_t torn_bytes = 0;
};
Result<ChainWalk> walk_chain(ChainLock& held, const std::filesystem::path& chain);

// The same walk for a reader that must not keep seals waiting: built before
// the chain is held, it walks the lines already sealed then without holding
// it; `finish`, under the lock, walks only what was sealed meanwhile (or the
// whole file again when something other than this process's seals changed
// it). One such walk runs at a time in a process; a second one waits and
// finds the first one's answer.
class WalkBesideSeals {
 public:
  WalkBesideSeals(AppHandle& app, std::filesystem::path chain);
  WalkBesideSeals(const WalkBesideSeals&) = delete;
  WalkBesideSeals& operator=(const WalkBesideSeals&) = delete;
  Result<ChainWalk> finish(ChainLock& held);

 private:
  std::unique_lock<std::mutex> one_walker_;
  std::filesystem::path chain_;
  struct Cursor;
  std::shared_ptr<Cursor> cursor_;  // the lines walked so far, when they can be carried on
};

// The seal hashes of the last two lines of a chain file, read from its end
// only; nullopt when they cannot be told that way (a short file, a line that
// does not parse), and the whole walk must decide.
struct ChainTail {
  std::string before_last;
  std::string last;
};
std::optional<ChainTail> chain_tail(const std::filesystem::path& chain);

// Where the next seal goes in a chain file: the hash it links to and the
// number of lines before it.
struct ChainHead {
  std::string previous{kEmptyChainHash};
  uint64_t position = 0;
};
Result<ChainHead> chain_head(ChainLock& held, const std::filesystem::path& chain);

// Whether a torn tail after the whole lines whose last two seal hashes are
// `last` and `before_last` (none: no such line, or one that does not parse)
// was never acknowledged. A seal is acknowledged once its line, ended, is
// durable and the anchor names it, so a torn line never was while the anchor
// names no seal past the whole lines: it names the last of them, or the one
// before it (that seal's own anchor write never happened), or it is missing.
bool torn_tail_unacknowledged(const std::optional<std::string>& anchor, const std::optional<std::string>& last,
                              const std::optional<std::string>& before_last);

// What repair_torn_tail did.
enum class TornTailRepair {
  None,   // the chain ends with its line end (or is missing)
  Cut,    // a fragment never acknowledged was cut off, back to the last line end
  Ended,  // the last line was given its line end and kept: a whole seal that links on, or a break
};

// Run by a writer holding the chain before it appends, and by the start-up
// recovery: a last line without its line end, which a seal killed inside it
// leaves, would take the next seal's line into itself, where no reader finds
// it. A whole seal that links to the line before it was written but for its
// line end, and is ended. The start of a seal as the vault writes it
// (vault_records::torn_seal_start), linked to the line before it, is cut off
// when never acknowledged (torn_tail_unacknowledged), so the chain reads and
// verifies as it did before the seal was begun. Anything else (bytes no seal
// leaves, a line past what a seal holds, a fragment the anchor may name) is
// ended and kept, as the break it is: neither an acknowledged seal nor a
// change made by hand is ever cut. Each repair writes a diagnostic line.
Result<TornTailRepair> repair_torn_tail(ChainLock& held, const DayFiles& files);

// Appends `e`, sealed at `head`, as one line of the day's chain and names it
// in the day's anchor, as a pair: either both land and the bytes of the line
// are answered, or the seal fails and leaves the chain and the anchor as they
// were. The line is durable before the anchor names it.
Result<uint64_t> append_and_anchor(ChainLock& held, const DayFiles& files, const ChainHead& head,
                                   const AuditEntry& e);

}  // namespace zv::state::audit_vault
