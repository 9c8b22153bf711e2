#pragma once
// The per-corpus index: corpus.db with the chunks and docs tables and the
// vec0 table chunks_vec. A connection is opened per operation and never kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "services/rag_engine/sqlite.h"
#include "services/rag_engine/types.h"

namespace zv::services::rag_engine::store {

// Opens (creating when missing) the store and makes sure its tables exist.
// An existing chunks_vec keeps the width it was first created with while
// any chunk is stored; an empty one of another width is made anew at `dim`.
// The store runs in WAL mode with a page cache that holds the vector
// table's blocks. Errors: "Failed to open corpus DB: {}", "Failed to
// bootstrap chunks/docs schema: {}", "Failed to bootstrap vec0 table: {}".
Result<sql::Db> open_corpus_db(const std::string& path, uint32_t dim);

// The width chunks_vec was created with (nullopt: no such table) and how
// many chunks the store holds.
struct VectorShape {
  std::optional<uint32_t> width;
  int64_t chunks = 0;
};
Result<VectorShape> vector_shape(sql::Db& db);

// How many documents and chunks the store holds.
Result<StoreCounts> counts(sql::Db& db);

// Inserts or updates the document's docs row. Error "upsert doc: {}".
Status upsert_doc(sql::Db& db, const DocScanEntry& entry, const std::string& indexed_at);

// Removes a document's vectors, chunks and docs row in one transaction;
// answers how many chunks it held.
Result<uint32_t> remove_doc_chunks(sql::Db& db, const std::string& doc_id);

// The same inside the caller's transaction.
Result<uint32_t> delete_doc_rows(sql::Db& db, const std::string& doc_id);

// Removes, in one transaction, the chunks and vectors of documents that
// have no docs row (left by a run that ended inside a document, or by a
// document whose embedding failed); answers how many chunks went.
Result<uint32_t> remove_orphan_chunks(sql::Db& db);

struct ChunkRow {
  std::string chunk_id;
  std::string doc_id;
  std::string doc_path;
  int64_t chunk_ix = 0;
  std::string text;
  int64_t char_start = 0;
  int64_t char_end = 0;
  std::string created_at;
};

// Statements of an open transaction that stores chunks with their vectors;
// prepared once per transaction.
class ChunkInserter {
 public:
  static Result<ChunkInserter> prepare(sql::Db& db);
  // Errors "chunks insert: {}" and "chunks_vec insert: {}".
  Status insert(const ChunkRow& row, const std::vector<float>& embedding);

 private:
  sql::Stmt chunk_;
  sql::Stmt vec_;
};

// One chunk with its vector inside the caller's transaction.
Status insert_chunk_with_tx(sql::Db& db, const ChunkRow& row, const std::vector<float>& embedding);

}  // namespace zv::services::rag_engine::store
