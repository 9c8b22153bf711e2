#pragma once
// The audit vault: one hash-chained JSONL file per UTC day, the day's anchor
// (newest seal hash) and close receipt, and the readers of the chain. The
// chain itself (its lock, walk and head) is in audit_chain.h, the records'
// JSON in audit_json.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// Most entries a read page answers.
inline constexpr uint32_t kReadHardCap = 1000;

// The answer to a seal asked for once the safe shutdown has begun.
inline constexpr const char* kRefusedAtShutdown =
    "Not sealed: the app is shutting down, and its shutdown's seals are the day's last.";

// The seal that ends a run whose start is sealed, as it stands when the
// shutdown comes first. Called with the chain held: it may read what the run
// keeps, never seal nor wait.
using EndAtShutdown = std::function<AuditSealRequest()>;

// How the shutdown ends a run it stops and then waits for, so that the
// record says what the run did rather than what it was doing. Both are
// called once the chain is shut to all but the shutdown and the streams are
// stopped, without the chain held: `stop` asks the run to end and returns at
// once, and every run is asked before any is waited for; `settle` waits for
// the run until `until` at the latest, a deadline all the runs share, and
// answers the seal of how it ended (or how it stood then).
struct SettleAtShutdown {
  std::function<void()> stop;
  std::function<AuditSealRequest(std::chrono::steady_clock::time_point until)> settle;
};

// Whether a seal asked for is the record its caller makes of how a run
// ended, given its request and, for a seal whose payload is kept readable,
// that payload as it is sealed (null otherwise). Asked with the chain held:
// it may read what the run keeps, never seal nor wait.
using IsEndSeal = std::function<bool(const AuditSealRequest& request, const Json* readable_payload)>;

// A run the shutdown waits for (see SettleAtShutdown); once it has ended,
// `is_end_seal` knows the seal that records its end and lets it go.
struct RunToSettle {
  std::string key;
  SettleAtShutdown settle;
  IsEndSeal is_end_seal;  // empty while the run runs
};

// One application's say over the chain, registered with its registries. The
// close receipt written at shutdown names the shutdown's last seal, and a
// later start verifies the day by it: from the shutdown's start on, every
// other seal is refused, and the runs whose start is sealed get their end
// sealed first, so that none stays open in the chain. Read and changed only
// with the chain held; `closed` also without, to refuse at once.
struct SealGate {
  static constexpr const char* kTypeName = "SealGate";
  std::atomic<bool> closed{false};
  std::vector<std::pair<std::string, EndAtShutdown>> open_runs;
  // The runs the shutdown waits for, in the order they were followed;
  // taken by it once it has begun.
  std::vector<RunToSettle> runs_to_settle;
};

// Seals one event into today's chain. Safe from any thread. The line and the
// anchor naming it land together or not at all: a seal that fails (a full
// disk) leaves the day as it was, still verifying, and may simply be retried.
// Refused (kRefusedAtShutdown) once the shutdown has begun, and for an
// application that has let go of its registries. A seal that records the end
// of a run awaiting it (await_end_seal) lets that run go in the same step,
// once it is written.
Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest request);
// The same for a seal whose payload is kept readable beside the chain
// (audit_json.h's seal_readable): the payload as it is hashed.
Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest request, const Json& readable_payload);

// Seals the start of a run whose end is sealed later with `seal_run_end`
// under the same key (an inference stream, by its request id). Should the
// shutdown begin first, it seals what `at_shutdown` answers then as the
// run's end, before its own stages.
Result<AuditSealResult> seal_run_start(AppHandle& app, const std::string& key, AuditSealRequest request,
                                       EndAtShutdown at_shutdown);
// Seals the end of the run `key`, or of a run whose start was never sealed
// (a plain seal then); refused once the shutdown has begun, which has sealed
// the run's end itself.
Result<AuditSealResult> seal_run_end(AppHandle& app, const std::string& key, AuditSealRequest request);

// Follows a run whose start was sealed apart, ahead of it (a re-index the
// page sealed before asking for it): should the shutdown begin while it
// runs, it seals what `at_shutdown` answers then as the run's end. Refused
// once the shutdown has begun: the run is not to start then.
Status follow_run(AppHandle& app, const std::string& key, EndAtShutdown at_shutdown);
// Follows several runs at once, in this order (their ends are sealed in it),
// or none: both sides of one exchange, such as a request that left and the
// answer it streams, are followed together or not at all.
Status follow_runs(AppHandle& app, std::vector<std::pair<std::string, EndAtShutdown>> runs);
// Follows a run whose end the shutdown waits for (see SettleAtShutdown);
// refused once the shutdown has begun.
Status follow_run_to_its_end(AppHandle& app, const std::string& key, SettleAtShutdown settle);
// The run `key`, followed to its end, has ended, and its end is its
// caller's to seal: it stays followed until the seal `is_end_seal` knows is
// written, which lets it go in the same step. Should the shutdown begin
// first, it settles the run (which finds it ended) before its own seals, and
// the caller's seal is refused with every other: one record either way.
// Nothing once the shutdown has begun, which has taken the run already.
void await_end_seal(AppHandle& app, const std::string& key, IsEndSeal is_end_seal);
// Seals a record that states what the runs `keys` did (a turn's send, which
// names the search its query went to), letting them go once it is written:
// while it is not, the shutdown still records them. Refused once the
// shutdown has begun, which has recorded them itself.
Result<AuditSealResult> seal_recording_runs(AppHandle& app, const std::vector<std::string>& keys,
                                            AuditSealRequest request);
// Stops following the run `key`, whose end is sealed apart; seals nothing,
// and the shutdown no longer seals nor settles it.
void unfollow_run(AppHandle& app, const std::string& key);

// What the shutdown seals with once it has shut the chain to everything else.
class ShutdownSeals {
 public:
  Result<AuditSealResult> seal(AuditSealRequest request) const;
  // Asks every run followed to its end to stop, all at once, then waits for
  // them together until `until` and seals how each ended, in the order they
  // were followed. Once; a later call seals nothing.
  void seal_settled_runs(std::chrono::steady_clock::time_point until) const;

 private:
  friend ShutdownSeals close_for_shutdown(AppHandle& app);
  explicit ShutdownSeals(AppHandle& app) : app_(&app) {}
  AppHandle* app_;
};

// Begins the shutdown's hold on the chain: seals the end of every run still
// open (each as its EndAtShutdown answers; one that fails is passed over),
// then refuses every seal but the returned one's, for good. The runs
// followed to their end are left to `seal_settled_runs`.
ShutdownSeals close_for_shutdown(AppHandle& app);

// Checks today's chain line by line and against its anchor or close receipt.
Result<bool> verify(AppHandle& app);

// Start-up repair of what a killed process leaves behind: temporary files of
// processes that are gone are removed from the data, vault and hot folders,
// and when today's chain verifies line by line and its anchor names the line
// before the last, the last seal was interrupted after its line was durable,
// so the anchor is rolled forward to the last line and the kernel log notes
// it. Anything else (an anchor further behind or ahead, a chain that does not
// verify) is left for verification to report. Answers whether the anchor was
// rolled forward.
Result<bool> recover_interrupted_seal(AppHandle& app);

// Today's anchor; the empty-chain hash when missing or not 64 bytes.
Result<std::string> read_anchor(AppHandle& app);

// hot/close_receipt-{today}.bin.
Result<std::filesystem::path> close_receipt_path(AppHandle& app);

// Writes today's close receipt "anchor|ms" (nothing when the anchor is empty).
Status write_close_receipt(AppHandle& app);

// Today's entries, newest first.
Result<std::vector<AuditEntry>> read_all(AppHandle& app);

// A page of today's entries, newest first, older than `before` when given;
// limit 0 answers nothing, above 1000 fails.
Result<std::vector<AuditEntry>> read_tail(AppHandle& app, uint32_t limit, std::optional<uint64_t> before);

// A page of one day's entries; the limit is clamped to 1000.
Result<std::vector<AuditEntry>> read_tail_for_date(AppHandle& app, std::string_view date, uint32_t limit,
                                                   std::optional<uint64_t> before);

}  // namespace zv::state::audit_vault
