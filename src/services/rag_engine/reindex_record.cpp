#include "services/rag_engine/reindex_record.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/cancel_signal.h"
#include "base/json.h"
#include "state/audit_vault.h"

namespace zv::services::rag_engine::reindex_record {

namespace vault = state::audit_vault;

// A re-index as the shutdown finds it: waiting for a worker, running (and
// told to stop), or ended with what it left in the store.
struct ReindexRun {
  std::string key;
  CancelSignal stop;
  std::atomic<uint32_t> chunks_added{0};  // as its last progress told
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool ended = false;
  bool stopped = false;  // it ended in failure after the stop was asked
  RunOutcome outcome = std::unexpected(ReindexError{});
};

namespace {

// Each run its own key: a second run of a corpus, refused while the first
// holds it, is followed (and recorded) apart from the first.
std::string next_run_key(std::string_view corpus_id) {
  static std::atomic<uint64_t> runs{0};
  return "rag_reindex:" + std::string(corpus_id) + "#" + std::to_string(runs.fetch_add(1) + 1);
}

// The page's record of a completed run: the summary's figures, in its order.
Json page_completed_payload(std::string_view corpus_id, const ReindexSummary& s) {
  Json p = Json::object();
  p["corpus_id"] = std::string(corpus_id);
  p["docs_scanned"] = s.docs_scanned;
  p["docs_changed"] = s.docs_changed;
  p["docs_removed"] = s.docs_removed;
  p["chunks_added"] = s.chunks_added;
  p["chunks_removed"] = s.chunks_removed;
  p["embed_failures"] = s.embed_failures;
  p["duration_ms"] = s.duration_ms;
  return p;
}

Json counts_or_null(const std::optional<StoreCounts>& counts, uint32_t StoreCounts::*member) {
  return counts ? Json((*counts).*member) : Json(nullptr);
}

// Kept readable beside the chain, as the page keeps its record of a failed
// run: which corpus, why, and what the run committed.
vault::RunEnd reindex_end_seal(const char* event_type, Json payload, bool approved) {
  vault::AuditSealRequest end;
  end.event_type = event_type;
  end.risk_tier = "low";
  end.approved = approved;
  return {std::move(end), std::move(payload)};
}

// The record of a run the shutdown waited for: completed as the page records
// one, with the store's counts; or failed, in the form of the page's record of
// a failed run, with why (its error, or the stop) and what it committed
// before (the chunks it added, the store's counts). A run that did not end by
// the shutdown's deadline is recorded as stopped with its store's counts
// unknown, and so is one still waiting for a worker, which never starts once
// stopped and so committed nothing.
vault::RunEnd settle(ReindexRun& run, const std::string& id, const std::string& model,
                     std::chrono::steady_clock::time_point until) {
  run.stop.cancel();
  std::unique_lock lock(run.mu);
  const bool ended = run.started && run.cv.wait_until(lock, until, [&] { return run.ended; });
  if (ended && run.outcome) {
    Json p = page_completed_payload(id, *run.outcome);
    p["doc_count"] = run.outcome->store.docs;
    p["chunk_count"] = run.outcome->store.chunks;
    return reindex_end_seal(kReindexCompletedEvent, p, true);
  }
  std::optional<StoreCounts> store;
  if (ended) store = run.outcome.error().store;
  Json p = Json::object();
  p["corpus_id"] = id;
  p["embed_model"] = model;
  p["followsSeal"] = nullptr;
  p["reason"] = !ended || run.stopped ? std::string(kStoppedAtShutdown) : run.outcome.error().text();
  p["chunks_added"] = run.chunks_added.load();
  p["doc_count"] = counts_or_null(store, &StoreCounts::docs);
  p["chunk_count"] = counts_or_null(store, &StoreCounts::chunks);
  return reindex_end_seal(kReindexFailedEvent, p, false);
}

// The page's record of how the run ended (see the header for the rule).
vault::IsEndSeal page_end_seal(const std::string& id, const RunOutcome& outcome) {
  if (outcome) {
    return [hash = vault::hash_text(page_completed_text(id, *outcome))](const vault::AuditSealRequest& r, const Json*) {
      return r.event_type == kReindexCompletedEvent && r.payload_hash == hash;
    };
  }
  return [id](const vault::AuditSealRequest& r, const Json* readable) {
    if (r.event_type != kReindexFailedEvent || !readable || !readable->is_object()) return false;
    auto named = readable->find("corpus_id");
    return named != readable->end() && named->is_string() && named->get_ref<const std::string&>() == id;
  };
}

}  // namespace

std::string page_completed_text(std::string_view corpus_id, const ReindexSummary& s) {
  return dump_compact(page_completed_payload(corpus_id, s));
}

Result<std::shared_ptr<ReindexRun>> follow(AppHandle& app, std::string_view corpus_id, const std::string& embed_model) {
  const std::string id(corpus_id);
  auto followed = std::make_shared<ReindexRun>();
  followed->key = next_run_key(id);
  vault::SettleAtShutdown at_shutdown{
      .stop = [followed] { followed->stop.cancel(); },
      .settle = [followed, id, embed_model](std::chrono::steady_clock::time_point until) {
        return settle(*followed, id, embed_model, until);
      }};
  ZV_TRY(vault::follow_run_to_its_end(app, followed->key, std::move(at_shutdown)));
  return followed;
}

Result<ReindexSummary> run_followed(AppHandle& app, std::string_view corpus_id,
                                    const std::shared_ptr<ReindexRun>& followed, const embed::Client& client,
                                    const ingest::ProgressFn& progress, const Run& run) {
  const std::string id(corpus_id);
  {
    // A run a worker reaches once the shutdown has begun never starts, as
    // the shutdown's record of it says: asked under the lock it reads the
    // run with. The runs it stops free their workers for the runs queued
    // behind them before it has stopped those.
    std::lock_guard lock(followed->mu);
    auto gate = app.managed().try_get<vault::SealGate>();
    if ((gate && gate->closed.load()) || followed->stop.cancelled()) return fail(vault::kRefusedAtShutdown);
    followed->started = true;
  }
  // The shutdown's stop ends the request in flight at once.
  embed::Client stoppable = client;
  stoppable.stop = &followed->stop;
  stoppable.should_stop = [outer = client] { return outer.stop_asked(); };
  auto told = [&](const ReindexProgress& p) {
    followed->chunks_added.store(p.chunks_embedded);
    if (progress) progress(p);
  };
  RunOutcome outcome = run(stoppable, told);
  {
    std::lock_guard lock(followed->mu);
    followed->stopped = !outcome && followed->stop.cancelled();
    followed->outcome = outcome;
    followed->ended = true;
  }
  followed->cv.notify_all();
  vault::await_end_seal(app, followed->key, page_end_seal(id, outcome));
  if (!outcome) return fail(outcome.error().text());
  return std::move(*outcome);
}

}  // namespace zv::services::rag_engine::reindex_record
