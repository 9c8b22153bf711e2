/*
 * Turns the retrieval records into JSON with camelCase keys, and a ReindexError into the code and
 * message its callers are sent. Each to_json overload fills one object field by field; a search
 * hit's distance goes through f32_json, and the run summary also carries an array of file errors.
 * For errors, text() joins code() and user_message(), which both switch on kind, so a new Kind
 * needs a case in each.
 */
#include "services/rag_engine/types.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/quoted.h"

namespace zv::services::rag_engine {

// source_path and key are left out: the receiver gets only the displayed path, which can differ
// from the file's real name when that is not UTF-8.
Json to_json(const DocScanEntry& e) {
  Json j = Json::object();
  j["docId"] = e.doc_id;
  j["relPath"] = e.rel_path;
  j["bytes"] = e.bytes;
  j["contentHash"] = e.content_hash;
  j["indexed"] = e.indexed;
  return j;
}

Json f32_json(float value) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) return Json(nullptr);
  // The JSON writer prints doubles; going through the float's own shortest
  // digits makes 0.1f print as 0.1 rather than 0.10000000149011612.
  char buf[64];
  // to_chars writes no terminator and strtod needs one, so a zero goes in at end; the shortest
  // form of a float is far below 64 characters, which leaves room for it.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  *end = '\0';
  return Json(std::strtod(buf, nullptr));
}

Json to_json(const RetrievedChunk& c) {
  Json j = Json::object();
  j["chunkId"] = c.chunk_id;
  j["docId"] = c.doc_id;
  j["docPath"] = c.doc_path;
  j["text"] = c.text;
  j["distance"] = f32_json(c.distance);
  j["charStart"] = c.char_start;
  j["charEnd"] = c.char_end;
  return j;
}

Json to_json(const ReindexProgress& p) {
  Json j = Json::object();
  j["docIndex"] = p.doc_index;
  j["docCount"] = p.doc_count;
  j["chunksEmbedded"] = p.chunks_embedded;
  return j;
}

Json to_json(const ReindexSummary& s) {
  Json j = Json::object();
  j["docsScanned"] = s.docs_scanned;
  j["docsChanged"] = s.docs_changed;
  j["docsRemoved"] = s.docs_removed;
  j["chunksAdded"] = s.chunks_added;
  j["chunksRemoved"] = s.chunks_removed;
  j["embedFailures"] = s.embed_failures;
  j["durationMs"] = s.duration_ms;
  // These two are totals of the store after the run, lifted out of the nested counts; the fields
  // above tell what the run itself did.
  j["docCount"] = s.store.docs;
  j["chunkCount"] = s.store.chunks;
  // Starts as an array so that a run without file errors sends [] rather than null.
  Json errors = Json::array();
  for (const auto& e : s.file_errors) {
    Json row = Json::object();
    row["relPath"] = e.rel_path;
    row["reason"] = e.reason;
    errors.push_back(std::move(row));
  }
  j["fileErrors"] = std::move(errors);
  return j;
}

const char* ReindexError::code() const {
  switch (kind) {
    case Kind::Db: return "rag_db_error";
    case Kind::EmbedModelNotPulled: return "embed_model_not_pulled";
    case Kind::OllamaUnreachable: return "ollama_unreachable";
    case Kind::OllamaNotResponding: return "ollama_not_responding";
    case Kind::AlreadyRunning: return "reindex_already_running";
    case Kind::DocsUnreadable: return "docs_unreadable";
    case Kind::EmbedFailed: return "embed_failed";
  }
  // Reached only when kind holds none of the listed values; it then counts as a database error.
  return "rag_db_error";
}

std::string ReindexError::user_message() const {
  switch (kind) {
    case Kind::Db: return "Database error during reindex: " + detail;
    case Kind::EmbedModelNotPulled:
      return "Embedding model '" + detail + "' is not pulled. Run `ollama pull " + detail + "` and try again.";
    case Kind::OllamaUnreachable: return "Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.";
    case Kind::OllamaNotResponding:
      return "Ollama at 127.0.0.1:11434 took an embedding request and sent no answer (" + detail +
             "). Restart Ollama and try again.";
    case Kind::AlreadyRunning: return "A re-index of this corpus is already running.";
    case Kind::DocsUnreadable: return "Cannot read the corpus documents: " + detail;
    case Kind::EmbedFailed:
      return "Ollama at 127.0.0.1:11434 failed to embed \"" + quoted_part(doc) + "\": " + detail +
             ". That document and those not yet reached keep their previous index; try again once Ollama works.";
  }
  return detail;
}

std::string ReindexError::text() const { return std::string(code()) + ": " + user_message(); }

}  // namespace zv::services::rag_engine
