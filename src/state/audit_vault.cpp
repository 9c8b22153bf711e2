#include "state/audit_vault.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/fs_util.h"
#include "base/stale_temps.h"
#include "base/utf8.h"
#include "state/audit_chain.h"
#include "state/audit_pages.h"
#include "state/kernel_log.h"
#include "state/vault_chrono.h"
#include "state/vault_files.h"
#include "state/vault_rollover.h"

namespace zv::state::audit_vault {

namespace fs = std::filesystem;

namespace {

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

// The gate of an application that may still seal: none once its shutdown
// has begun, nor once it has let go of its registries (it is ending then,
// past its shutdown). Asked again with the chain held, as the shutdown shuts
// it with the chain held.
std::shared_ptr<SealGate> open_gate(AppHandle& app) {
  auto gate = app.managed().try_get<SealGate>();
  if (!gate || gate->closed.load()) return nullptr;
  return gate;
}

void forget_run(SealGate& gate, const std::string& key) {
  std::erase_if(gate.open_runs, [&](const auto& r) { return r.first == key; });
  std::erase_if(gate.runs_to_settle, [&](const RunToSettle& r) { return r.key == key; });
}

// The earliest ended run whose end `req` records, if any.
const RunToSettle* run_ended_by(const SealGate& gate, const AuditSealRequest& req, const Json* readable) {
  for (const auto& run : gate.runs_to_settle) {
    if (run.is_end_seal && run.is_end_seal(req, readable)) return &run;
  }
  return nullptr;
}

// The chain is held from the read of the previous hash to the kernel-log
// mirror, across threads and processes: two overlapping seals would both link
// to the same predecessor and break the chain for good.
Result<AuditSealResult> seal_held(ChainLock& lock, AppHandle& app, AuditSealRequest req) {
  // One clock reading gives the time stamp and the day, so the line always
  // lands in the file of the day its time stamp names.
  const uint64_t ts = vault_chrono::now_ms();
  const std::string key = vault_chrono::day_key_from_ms(ts);
  ZV_TRY(files, day_files(app, key));

  // The previous hash and the position both come from today's file; the lock
  // keeps it from changing between the read and the append.
  ZV_TRY(head, chain_head(lock, files.chain));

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
  ZV_TRY(written, append_and_anchor(lock, files, head, e));

  AuditSealResult result;
  result.chain_position = head.position;
  result.bytes_written = written;

  // A person's copy only; its failure never fails the seal.
  (void)kernel_log::append_audit_seal(app, e);
  result.entry = std::move(e);
  return result;
}

// A seal, and the run whose end it records let go in the same step: only once
// it is written, so that a seal that fails leaves the run to the shutdown.
Result<AuditSealResult> seal_ending_a_run(AppHandle& app, AuditSealRequest req, const Json* readable) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  ChainLock lock(app);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  const RunToSettle* ended = run_ended_by(*gate, req, readable);
  const std::string key = ended ? ended->key : std::string();  // a copy: the entry goes with the run
  ZV_TRY(sealed, seal_held(lock, app, std::move(req)));
  if (ended) forget_run(*gate, key);
  return sealed;
}

}  // namespace

Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest req) {
  return seal_ending_a_run(app, std::move(req), nullptr);
}

Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest req, const Json& readable_payload) {
  return seal_ending_a_run(app, std::move(req), &readable_payload);
}

Result<AuditSealResult> seal_run_start(AppHandle& app, const std::string& key, AuditSealRequest req,
                                       EndAtShutdown at_shutdown) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  ChainLock lock(app);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  ZV_TRY(sealed, seal_held(lock, app, std::move(req)));
  forget_run(*gate, key);
  gate->open_runs.emplace_back(key, std::move(at_shutdown));
  return sealed;
}

Result<AuditSealResult> seal_run_end(AppHandle& app, const std::string& key, AuditSealRequest req) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  ChainLock lock(app);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  // Forgotten whatever the seal's fate: a run ends once.
  forget_run(*gate, key);
  return seal_held(lock, app, std::move(req));
}

Status follow_run(AppHandle& app, const std::string& key, EndAtShutdown at_shutdown) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  // The chain is held for the gate alone: nothing is written.
  ChainLock lock(app, false);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  forget_run(*gate, key);
  gate->open_runs.emplace_back(key, std::move(at_shutdown));
  return {};
}

Status follow_runs(AppHandle& app, std::vector<std::pair<std::string, EndAtShutdown>> runs) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  ChainLock lock(app, false);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  for (auto& run : runs) {
    forget_run(*gate, run.first);
    gate->open_runs.push_back(std::move(run));
  }
  return {};
}

Status follow_run_to_its_end(AppHandle& app, const std::string& key, SettleAtShutdown settle) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  ChainLock lock(app, false);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  forget_run(*gate, key);
  gate->runs_to_settle.push_back({key, std::move(settle), {}});
  return {};
}

void await_end_seal(AppHandle& app, const std::string& key, IsEndSeal is_end_seal) {
  if (!open_gate(app)) return;
  ChainLock lock(app, false);
  auto gate = open_gate(app);
  if (!gate) return;
  for (auto& run : gate->runs_to_settle) {
    if (run.key == key) run.is_end_seal = is_end_seal;
  }
}

Result<AuditSealResult> seal_recording_runs(AppHandle& app, const std::vector<std::string>& keys,
                                            AuditSealRequest req) {
  if (!open_gate(app)) return fail(kRefusedAtShutdown);
  ChainLock lock(app);
  auto gate = open_gate(app);
  if (!gate) return fail(kRefusedAtShutdown);
  ZV_TRY(sealed, seal_held(lock, app, std::move(req)));
  for (const auto& key : keys) forget_run(*gate, key);
  return sealed;
}

void unfollow_run(AppHandle& app, const std::string& key) {
  if (!open_gate(app)) return;
  ChainLock lock(app, false);
  if (auto gate = open_gate(app)) forget_run(*gate, key);
}

ShutdownSeals close_for_shutdown(AppHandle& app) {
  ChainLock lock(app);
  if (auto gate = app.managed().try_get<SealGate>()) {
    if (!gate->closed.exchange(true)) {
      for (auto& [key, end] : std::exchange(gate->open_runs, {})) {
        if (end) (void)seal_held(lock, app, end());
      }
    }
  }
  return ShutdownSeals(app);
}

Result<AuditSealResult> ShutdownSeals::seal(AuditSealRequest req) const {
  ChainLock lock(*app_);
  return seal_held(lock, *app_, std::move(req));
}

void ShutdownSeals::seal_settled_runs(std::chrono::steady_clock::time_point until) const {
  auto gate = app_->managed().try_get<SealGate>();
  if (!gate) return;
  std::vector<RunToSettle> runs;
  {
    // The gate is shut: no run joins the list any more, and its own end
    // unfollows nothing; the lock only orders this take against a follow
    // that began before the shutdown did.
    ChainLock lock(*app_, false);
    runs = std::exchange(gate->runs_to_settle, {});
  }
  // All are told before any is waited for, so that they end side by side and
  // the wait is one deadline, however many there are. Each is waited for with
  // the chain free: a run may seal nothing now, but the lock is no place to
  // wait on another thread's end.
  for (auto& run : runs) {
    if (run.settle.stop) run.settle.stop();
  }
  for (auto& run : runs) {
    if (run.settle.settle) (void)seal(run.settle.settle(until));
  }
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
  ZV_TRY(files, day_files(app, vault_chrono::today_utc()));
  // A long day takes seconds to walk; seals meanwhile wait only for the
  // lines they added, and the anchor and receipt are read with the end.
  WalkBesideSeals beside(app, files.chain);
  ChainLock lock(app, false);
  if (!vault_files::present(files.chain)) return !vault_files::present(files.anchor);

  auto walk = beside.finish(lock);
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
    fsx::remove_stale_temps(*dir);
    fsx::remove_stale_temps(*dir / "vault");
    fsx::remove_stale_temps(*dir / "vault" / "hot");
  }
  ZV_TRY(files, day_files(app, vault_chrono::today_utc()));
  if (!vault_files::present(files.chain)) return false;
  std::optional<std::string> anchor = present_anchor(files.anchor);
  // Nearly always the anchor names the last line and there is nothing to
  // catch up: the end of the file tells so without reading the day.
  if (!anchor) return false;
  if (auto tail = chain_tail(files.chain); tail && (*anchor != tail->before_last || *anchor == tail->last)) return false;
  auto walk = walk_chain(lock, files.chain);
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
  auto entries = read_entries(path);
  if (!entries) return fail("Failed to read audit chain: " + entries.error());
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
