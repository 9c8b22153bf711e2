#pragma once
// The records of the retrieval subsystem and the error of its index-facing
// runs (re-index and query), with their IPC forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zv::services::rag_engine {

// One document below a corpus's docs folder.
struct DocScanEntry {
  std::string doc_id;        // sha256_hex of key
  std::string rel_path;      // path below docs as shown, '/' separators
  uint64_t bytes = 0;        // size from the file's metadata
  std::string content_hash;  // sha256_hex of the content
  bool indexed = false;      // the store holds this path with this hash
  // The path below docs byte for byte, to open the file by: rel_path shows a
  // name that is not UTF-8 with replacement characters, and no file has that
  // name. Empty for entries not made by a scan.
  std::string source_path;
  // The document's identity in the store (docs.rel_path): the path below
  // docs when it is UTF-8 without a backslash, else an escaped form of its
  // bytes. Two files never share one, whatever their names. Empty for
  // entries not made by a scan (rel_path is then the identity).
  std::string key;
};
Json to_json(const DocScanEntry& e);

// One search hit, nearest first in a result list.
struct RetrievedChunk {
  std::string chunk_id;
  std::string doc_id;
  std::string doc_path;
  std::string text;
  float distance = 0;
  uint32_t char_start = 0;
  uint32_t char_end = 0;
};
Json to_json(const RetrievedChunk& c);

struct ReindexProgress {
  uint32_t doc_index = 0;  // 1-based
  uint32_t doc_count = 0;
  uint32_t chunks_embedded = 0;
};
Json to_json(const ReindexProgress& p);

struct FileIndexError {
  std::string rel_path;
  std::string reason;
};

// What the store holds: documents and chunks.
struct StoreCounts {
  uint32_t docs = 0;
  uint32_t chunks = 0;
};

struct ReindexSummary {
  // The store's counts as the run left it.
  StoreCounts store;
  uint32_t docs_scanned = 0;
  uint32_t docs_changed = 0;
  uint32_t docs_removed = 0;
  uint32_t chunks_added = 0;
  uint32_t chunks_removed = 0;
  uint32_t embed_failures = 0;
  uint64_t duration_ms = 0;
  std::vector<FileIndexError> file_errors;
};
Json to_json(const ReindexSummary& s);

// A chunk of a document's text; offsets count Unicode scalar values.
struct Chunk {
  std::string text;
  uint32_t char_start = 0;
  uint32_t char_end = 0;
};

// The error of a re-index or query run, sent as "code: message".
struct ReindexError {
  enum class Kind {
    Db,
    EmbedModelNotPulled,
    OllamaUnreachable,
    OllamaNotResponding,  // took a request and sent nothing back in time
    AlreadyRunning,       // another run holds the corpus
    DocsUnreadable,       // the docs folder (or one below it) cannot be read
    EmbedFailed,          // the runtime answered a batch with a failure
  } kind = Kind::Db;
  // Db: the detail; EmbedModelNotPulled: the model name; OllamaNotResponding:
  // the client's text; DocsUnreadable: what could not be read, with its path;
  // EmbedFailed: the runtime's failure.
  std::string detail;
  // EmbedFailed: the document whose batch failed.
  std::string doc;
  // The store's counts as the run left it, when it got as far as the store:
  // documents a failed run recorded before its failure stay recorded.
  std::optional<StoreCounts> store;

  static ReindexError db(std::string detail) { return {Kind::Db, std::move(detail)}; }
  static ReindexError not_pulled(std::string model) { return {Kind::EmbedModelNotPulled, std::move(model)}; }
  static ReindexError unreachable() { return {Kind::OllamaUnreachable, {}}; }
  static ReindexError not_responding(std::string detail) { return {Kind::OllamaNotResponding, std::move(detail)}; }
  static ReindexError already_running() { return {Kind::AlreadyRunning, {}}; }
  static ReindexError docs_unreadable(std::string detail) { return {Kind::DocsUnreadable, std::move(detail)}; }
  static ReindexError embed_failed(std::string doc, std::string detail) {
    return {Kind::EmbedFailed, std::move(detail), std::move(doc)};
  }

  const char* code() const;
  std::string user_message() const;
  // "code: message", the text the commands answer.
  std::string text() const;
};

// A 32-bit float as JSON: its shortest decimal form, or null when it is not
// finite.
Json f32_json(float value);

}  // namespace zv::services::rag_engine
