#include "services/rag_engine/ingest.h"

#include <chrono>
#include <optional>
#include <unordered_set>

#include "base/file_lock.h"
#include "base/utf8.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/store.h"
#include "services/rag_engine/utils.h"

namespace zv::services::rag_engine::ingest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShuttingDown = "re-index stopped: the application is shutting down";

}  // namespace

// A second run on the same corpus, in this process or another (two windows,
// a command-line invocation), would interleave its progress events with the
// first and wait on the store's write lock until it timed out, so it is
// refused at once.
fs::path run_lock_path(const fs::path& db_path) { return db_path.parent_path() / "reindex.lock"; }

namespace {

// The byte offset `n` characters on from `byte` (or the end), counting the
// characters actually passed into `passed`.
size_t advance_chars(std::string_view text, size_t byte, size_t n, size_t& passed) {
  for (; n > 0 && byte < text.size(); --n, ++passed) {
    ++byte;
    while (!utf8::is_char_boundary(text, byte)) ++byte;
  }
  return byte;
}

}  // namespace

// One pass over the text, holding nothing per character: a document near
// the text limit costs its chunks and no more.
std::vector<Chunk> chunk_text(std::string_view text) {
  std::vector<Chunk> out;
  if (text.empty()) return out;
  out.reserve(text.size() / kChunkStep + 1);
  size_t begin_byte = 0, begin_char = 0;
  for (;;) {
    size_t step = 0, rest = 0;
    size_t next_byte = advance_chars(text, begin_byte, kChunkStep, step);
    size_t end_byte = advance_chars(text, next_byte, kChunkWindow - kChunkStep, rest);
    out.push_back({std::string(text.substr(begin_byte, end_byte - begin_byte)), static_cast<uint32_t>(begin_char),
                   static_cast<uint32_t>(begin_char + step + rest)});
    if (end_byte >= text.size()) break;
    begin_byte = next_byte;
    begin_char += step;
  }
  return out;
}

std::optional<ReindexError> run_error(const embed::EmbedFailure& failure, const std::string& model) {
  using K = embed::EmbedFailure::Kind;
  switch (failure.kind) {
    case K::Unreachable: return ReindexError::unreachable();
    case K::ModelNotPulled: return ReindexError::not_pulled(model);
    case K::Aborted: return ReindexError::db("embedding request aborted: the application is shutting down");
    case K::Stalled: return ReindexError::not_responding(failure.message);
    case K::Failed: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

std::unexpected<ReindexError> db_error(std::string detail) {
  return std::unexpected(ReindexError::db(std::move(detail)));
}

// Documents the store holds whose files are no longer among `entries`; what
// lies at or below something that cannot be read now is not gone.
Result<std::vector<std::string>> vanished_docs(sql::Db& db, const std::vector<DocScanEntry>& entries,
                                               const std::vector<scan::Unreadable>& unreadable) {
  std::unordered_set<std::string> present;
  for (const auto& e : entries) present.insert(e.key);
  std::vector<std::string> vanished;
  auto q = db.prepare("SELECT doc_id, rel_path FROM docs");
  if (!q) return fail("docs prepare failed: " + q.error());
  for (bool first = true;; first = false) {
    auto row = q->step();
    if (!row) {
      if (first) return fail("docs query failed: " + row.error());
      break;
    }
    if (!*row) break;
    if (!q->is_text(0) || !q->is_text(1)) continue;
    if (!present.count(q->text(1)) && !scan::keeps(unreadable, q->text(1))) vanished.push_back(q->text(0));
  }
  return vanished;
}

std::expected<void, ReindexError> remove_vanished(sql::Db& db, const std::vector<DocScanEntry>& entries,
                                                  const std::vector<scan::Unreadable>& unreadable, ReindexSummary& s) {
  auto vanished = vanished_docs(db, entries, unreadable);
  if (!vanished) return db_error(vanished.error());
  for (const auto& doc_id : *vanished) {
    auto removed = store::remove_doc_chunks(db, doc_id);
    if (!removed) return db_error(removed.error());
    ++s.docs_removed;
    s.chunks_removed += *removed;
  }
  return {};
}

// Stores chunks [b, end) with their vectors inside the document's
// transaction, numbering the rows on from `added`.
Status store_batch(store::ChunkInserter& inserter, const DocScanEntry& e, const std::vector<Chunk>& chunks, size_t b,
                   size_t end, const embed::Embeddings& vectors, uint32_t& added) {
  std::string created_at = utils::iso_now();
  for (size_t k = b; k < end; ++k) {
    store::ChunkRow row{e.doc_id + "_" + std::to_string(added), e.doc_id, e.rel_path, added, chunks[k].text,
                        chunks[k].char_start, chunks[k].char_end, created_at};
    ZV_TRY(inserter.insert(row, vectors[k - b]));
    ++added;
  }
  return {};
}

// Answers how many chunks were stored. A batch the runtime does not embed
// ends the run, like an unreachable runtime or a model that is not pulled:
// the document's transaction is then rolled back, so it keeps what it held.
std::expected<uint32_t, ReindexError> embed_chunks(sql::Db& db, const DocScanEntry& e, const std::vector<Chunk>& chunks,
                                                   const std::string& model, const embed::Client& client) {
  uint32_t added = 0;
  if (chunks.empty()) return added;
  auto inserter = store::ChunkInserter::prepare(db);
  if (!inserter) return db_error(inserter.error());
  for (size_t b = 0; b < chunks.size(); b += kEmbedBatch) {
    size_t end = std::min(chunks.size(), b + kEmbedBatch);
    std::vector<std::string> inputs;
    inputs.reserve(end - b);
    for (size_t k = b; k < end; ++k) inputs.push_back(embed::kDocumentPrefix + chunks[k].text);
    auto vectors = embed::embed_batch(model, inputs, client);
    if (!vectors) {
      if (auto fatal = run_error(vectors.error(), model)) return std::unexpected(*fatal);
      return std::unexpected(ReindexError::embed_failed(e.rel_path, vectors.error().message));
    }
    if (auto st = store_batch(*inserter, e, chunks, b, end, *vectors, added); !st) return db_error(st.error());
  }
  return added;
}

// Replaces what the store holds for one new or changed document in one
// transaction: its old chunks and row go, its new chunks and row come. A run
// that ends inside the document rolls all of it back, so the document keeps
// its previous index. A file whose text cannot be extracted is reported in
// the summary, not fatal.
std::expected<void, ReindexError> index_doc(const fs::path& docs, sql::Db& db, const DocScanEntry& e,
                                            const std::string& model, const embed::Client& client, ReindexSummary& s) {
  auto text = extract_text(docs / (e.source_path.empty() ? e.rel_path : e.source_path));
  if (!text) {
    s.file_errors.push_back({e.rel_path, text.error()});
    ++s.embed_failures;
    return {};
  }
  auto chunks = chunk_text(*text);
  text->clear();
  text->shrink_to_fit();

  auto tx = sql::Tx::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return db_error("tx begin: " + tx.error());
  // Whatever the earlier content left in the store goes first, also when
  // the new content has no text: a query must never serve text the file
  // no longer holds.
  auto removed = store::delete_doc_rows(db, e.doc_id);
  if (!removed) return db_error(removed.error());
  ZV_TRY(added, embed_chunks(db, e, chunks, model, client));
  if (auto st = store::upsert_doc(db, e, utils::iso_now()); !st) return db_error(st.error());
  if (auto c = tx->commit(); !c) return db_error("tx commit: " + c.error());
  s.chunks_removed += *removed;
  s.chunks_added += added;
  ++s.docs_changed;
  return {};
}

}  // namespace

namespace {

// The run on the open store, from the folder's walk to the last document.
std::expected<void, ReindexError> run_on_store(const fs::path& docs, sql::Db& db, const std::string& model,
                                               const ProgressFn& progress, const embed::Client& client,
                                               ReindexSummary& s) {
  std::vector<FileIndexError> skipped;
  std::vector<scan::Unreadable> unreadable;
  std::vector<DocScanEntry> found;
  // Nothing is removed unless the folder is there to say what is gone.
  if (auto readable = scan::check_docs_root(docs); !readable)
    return std::unexpected(ReindexError::docs_unreadable(readable.error()));
  if (auto walked = scan::walk_dir(docs, docs, found, &skipped, &unreadable); !walked)
    return std::unexpected(ReindexError::docs_unreadable(walked.error()));
  auto entries = scan::mark_indexed(db, std::move(found));
  if (!entries) return db_error(entries.error());
  for (const auto& u : unreadable) skipped.push_back(u.error);
  s.embed_failures += static_cast<uint32_t>(skipped.size());
  s.file_errors = std::move(skipped);
  s.docs_scanned = static_cast<uint32_t>(entries->size());
  auto orphans = store::remove_orphan_chunks(db);
  if (!orphans) return db_error(orphans.error());
  s.chunks_removed += *orphans;
  ZV_TRY(remove_vanished(db, *entries, unreadable, s));

  for (size_t i = 0; i < entries->size(); ++i) {
    const DocScanEntry& e = (*entries)[i];
    if (!e.indexed) {
      if (client.stop_asked()) return db_error(kShuttingDown);
      ZV_TRY(index_doc(docs, db, e, model, client, s));
    }
    if (progress) progress(ReindexProgress{static_cast<uint32_t>(i + 1), s.docs_scanned, s.chunks_added});
  }
  return {};
}

}  // namespace

std::expected<ReindexSummary, ReindexError> reindex(const fs::path& docs, const fs::path& db_path, uint32_t dim,
                                                    const std::string& model, const ProgressFn& progress,
                                                    const embed::Client& client) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  const fs::path lock_path = run_lock_path(db_path);
  auto claim = fsx::FileLock::try_acquire(lock_path);
  if (!claim) return db_error("could not take the re-index lock " + utf8::path_text(lock_path) + ": " + claim.error());
  if (!*claim) return std::unexpected(ReindexError::already_running());
  ReindexSummary s;

  if (auto ok = embed::ollama_health_preflight(client); !ok) {
    if (ok.error().kind == embed::PreflightFailure::Kind::Unreachable) return std::unexpected(ReindexError::unreachable());
    return db_error(ok.error().message);
  }
  auto db = store::open_corpus_db(db_path.string(), dim);
  if (!db) return db_error(db.error());
  auto ran = run_on_store(docs, *db, model, progress, client, s);
  // Whatever the run did (a failed one keeps the documents it finished), the
  // counts are read from the store as it left it, never summed up from the
  // run's own figures.
  auto held = store::counts(*db);
  if (!ran) {
    auto error = ran.error();
    if (held) error.store = *held;
    return std::unexpected(std::move(error));
  }
  if (!held) return db_error(held.error());
  s.store = *held;
  auto elapsed = Clock::now() - started;
  s.duration_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return s;
}

}  // namespace zv::services::rag_engine::ingest
