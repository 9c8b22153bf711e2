#pragma once
// What the audit chain holds of a re-index, whatever the moment of a close.
// The page seals a run's start before asking for it, and its end once it has
// the run's answer and has saved the counts, up to seconds later; a close in
// between would leave the start without an end. So the core follows each run
// from its start until the page's record of its end is written, which lets
// it go in the same step. Should the shutdown begin first, the shutdown stops
// the run if it still runs, waits for it and seals how it ended, before its
// own seals; the page's record is refused then. One record per run. The run
// is followed from the moment its call arrives, before it waits for a worker:
// one still waiting when the shutdown begins never starts, and is recorded as
// stopped with nothing committed.
//
// The page's record of a run's end is known by what the core answered it:
// the record of a completed run ("audit.rag.reindex_completed") by its
// payload hash, the hash of the run's own figures as the page writes them
// (`page_completed_text`), which names that run and no other; the record of
// a failed one ("audit.rag.reindex_started.failed", its payload kept
// readable) by the corpus it names, for the earliest failed run of that
// corpus still waiting for its record.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "services/rag_engine/embed.h"
#include "services/rag_engine/ingest.h"
#include "services/rag_engine/types.h"

namespace zv::services::rag_engine::reindex_record {

// The page's records of a run's end, which the core's stand in for: a
// completed run, or a failed one (stopped by the shutdown: with this reason).
inline constexpr const char* kReindexCompletedEvent = "audit.rag.reindex_completed";
inline constexpr const char* kReindexFailedEvent = "audit.rag.reindex_started.failed";
inline constexpr const char* kStoppedAtShutdown = "stopped_at_shutdown";

using RunOutcome = std::expected<ReindexSummary, ReindexError>;
// The run on the store, given the client the shutdown can stop it through
// and the progress to tell; it has written what it leaves in the meta when
// it answers.
using Run = std::function<RunOutcome(const embed::Client& client, const ingest::ProgressFn& progress)>;

// A re-index followed from its call's arrival on, until its end is sealed.
struct ReindexRun;

// Follows a re-index of `corpus_id`, whose vectors come from `embed_model`,
// from now on, as above. Refused (with the vault's refusal) once the shutdown
// has begun: the run is not to start then.
Result<std::shared_ptr<ReindexRun>> follow(AppHandle& app, std::string_view corpus_id, const std::string& embed_model);

// Runs the followed re-index of `corpus_id`; a failed run answers its error's
// text. One a worker reaches once the shutdown has begun does not run, and
// answers the vault's refusal.
Result<ReindexSummary> run_followed(AppHandle& app, std::string_view corpus_id,
                                    const std::shared_ptr<ReindexRun>& followed, const embed::Client& client,
                                    const ingest::ProgressFn& progress, const Run& run);

// The text whose hash is the payload hash of the page's record of a completed
// run: its members in the page's order, written as the page writes them.
std::string page_completed_text(std::string_view corpus_id, const ReindexSummary& summary);

}  // namespace zv::services::rag_engine::reindex_record
