#include "services/rag_engine/store.h"

#include <cstdlib>

#include "services/rag_engine/utils.h"

namespace zv::services::rag_engine::store {

namespace {

constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS chunks (
           chunk_id TEXT PRIMARY KEY,
           doc_id TEXT NOT NULL,
           doc_path TEXT NOT NULL,
           chunk_ix INTEGER NOT NULL,
           text TEXT NOT NULL,
           char_start INTEGER NOT NULL,
           char_end INTEGER NOT NULL,
           created_at TEXT NOT NULL
         );
         CREATE INDEX IF NOT EXISTS idx_chunks_doc ON chunks(doc_id);

         CREATE TABLE IF NOT EXISTS docs (
           doc_id TEXT PRIMARY KEY,
           rel_path TEXT NOT NULL UNIQUE,
           content_hash TEXT NOT NULL,
           bytes INTEGER NOT NULL,
           indexed_at TEXT NOT NULL
         );)";

std::string vec_schema(uint32_t dim) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(\n           chunk_id TEXT PRIMARY KEY,\n"
         "           embedding FLOAT[" +
         std::to_string(dim) + "]\n         );";
}

// WAL keeps a commit to one append to the log, and synchronous=NORMAL
// leaves the fsync to the checkpoint: a killed process loses nothing it
// committed, and a power cut can lose only the last documents, whose docs
// rows go with them, so the next run indexes them again. Checkpoints wait
// for 64 MiB of log (or the last connection's close), so a run pays a few
// syncs, not some per document. The page cache holds two of vec0's vector
// blocks (1,024 vectors each) besides the other tables' pages, so storing a
// chunk does not read its block back from disk.
Status configure(sql::Db& db, uint32_t dim) {
  int64_t cache_kib = 8 * 1024 + 2 * int64_t{dim} * 4 * 1024 / 1024;
  std::string pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=16384; "
                        "PRAGMA journal_size_limit=67108864; PRAGMA cache_size=-" +
                        std::to_string(cache_kib) + ";";
  return db.exec(pragmas.c_str());
}

}  // namespace

Result<sql::Db> open_corpus_db(const std::string& path, uint32_t dim) {
  auto db = sql::Db::open(path);
  if (!db) return fail("Failed to open corpus DB: " + db.error());
  if (auto st = configure(*db, dim); !st) return fail("Failed to open corpus DB: " + st.error());
  if (auto st = db->exec(kSchema); !st) return fail("Failed to bootstrap chunks/docs schema: " + st.error());
  auto shape = vector_shape(*db);
  if (!shape) return fail("Failed to bootstrap vec0 table: " + shape.error());
  // An empty vector table follows the corpus's width; one holding vectors
  // keeps its own (the meta cannot change it while chunks are stored).
  if (shape->width && *shape->width != dim && shape->chunks == 0) {
    if (auto st = db->exec("DROP TABLE chunks_vec"); !st) return fail("Failed to bootstrap vec0 table: " + st.error());
  }
  // Only the unsigned width is written into the statement; every value is bound.
  if (auto st = db->exec(vec_schema(dim).c_str()); !st) return fail("Failed to bootstrap vec0 table: " + st.error());
  return db;
}

Result<VectorShape> vector_shape(sql::Db& db) {
  VectorShape shape;
  ZV_TRY(q, db.prepare("SELECT sql FROM sqlite_master WHERE name = 'chunks_vec'"));
  ZV_TRY(row, q.step());
  if (row && q.is_text(0)) {
    std::string ddl = q.text(0);
    auto open = ddl.find("FLOAT[");
    if (open != std::string::npos) shape.width = static_cast<uint32_t>(std::strtoul(ddl.c_str() + open + 6, nullptr, 10));
  }
  auto c = db.prepare("SELECT count(*) FROM chunks");
  if (!c) return shape;  // no chunks table yet
  ZV_TRY(c->step());
  shape.chunks = c->integer(0);
  return shape;
}

Result<StoreCounts> counts(sql::Db& db) {
  StoreCounts out;
  for (auto [table, into] : {std::pair{"docs", &out.docs}, std::pair{"chunks", &out.chunks}}) {
    auto q = db.prepare(std::string("SELECT count(*) FROM ") + table);
    if (!q) return fail(std::string(table) + " count: " + q.error());
    auto row = q->step();
    if (!row) return fail(std::string(table) + " count: " + row.error());
    *into = static_cast<uint32_t>(q->integer(0));
  }
  return out;
}

Status upsert_doc(sql::Db& db, const DocScanEntry& entry, const std::string& indexed_at) {
  auto st = db.prepare(R"(INSERT INTO docs (doc_id, rel_path, content_hash, bytes, indexed_at)
         VALUES (?1, ?2, ?3, ?4, ?5)
         ON CONFLICT(doc_id) DO UPDATE SET
           rel_path = excluded.rel_path,
           content_hash = excluded.content_hash,
           bytes = excluded.bytes,
           indexed_at = excluded.indexed_at)");
  if (!st) return fail("upsert doc: " + st.error());
  st->bind(1, entry.doc_id).bind(2, entry.key.empty() ? entry.rel_path : entry.key).bind(3, entry.content_hash);
  st->bind(4, static_cast<int64_t>(entry.bytes)).bind(5, indexed_at);
  if (auto r = st->run(); !r) return fail("upsert doc: " + r.error());
  return {};
}

Result<uint32_t> delete_doc_rows(sql::Db& db, const std::string& doc_id) {
  std::vector<std::string> ids;
  {
    auto q = db.prepare("SELECT chunk_id FROM chunks WHERE doc_id = ?1");
    if (!q) return fail("chunk_id prepare: " + q.error());
    q->bind(1, doc_id);
    for (;;) {
      auto row = q->step();
      // Stopping early would delete the chunk rows but leave vectors behind.
      if (!row) return fail("chunk_id query: " + row.error());
      if (!*row) break;
      if (q->is_text(0)) ids.push_back(q->text(0));
    }
  }
  if (!ids.empty()) {
    auto del = db.prepare("DELETE FROM chunks_vec WHERE chunk_id = ?1");
    if (!del) return fail("chunks_vec delete: " + del.error());
    for (const auto& id : ids) {
      del->bind(1, id);
      if (auto r = del->run(); !r) return fail("chunks_vec delete: " + r.error());
      del->reset();
    }
  }
  for (const char* sql : {"DELETE FROM chunks WHERE doc_id = ?1", "DELETE FROM docs WHERE doc_id = ?1"}) {
    const char* what = sql[12] == 'c' ? "chunks delete: " : "docs delete: ";
    auto del = db.prepare(sql);
    if (!del) return fail(what + del.error());
    del->bind(1, doc_id);
    if (auto r = del->run(); !r) return fail(what + r.error());
  }
  return static_cast<uint32_t>(ids.size());
}

Result<uint32_t> remove_doc_chunks(sql::Db& db, const std::string& doc_id) {
  auto tx = sql::Tx::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return fail("tx begin: " + tx.error());
  auto removed = delete_doc_rows(db, doc_id);
  if (!removed) return removed;
  if (auto c = tx->commit(); !c) return fail("tx commit: " + c.error());
  return removed;
}

Result<uint32_t> remove_orphan_chunks(sql::Db& db) {
  std::vector<std::string> orphans;
  {
    // The doc_id index answers this without reading the chunk texts.
    auto q = db.prepare("SELECT DISTINCT doc_id FROM chunks WHERE doc_id NOT IN (SELECT doc_id FROM docs)");
    if (!q) return fail("orphan query: " + q.error());
    for (;;) {
      auto row = q->step();
      if (!row) return fail("orphan query: " + row.error());
      if (!*row) break;
      orphans.push_back(q->text(0));
    }
  }
  if (orphans.empty()) return 0u;
  auto tx = sql::Tx::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return fail("tx begin: " + tx.error());
  uint32_t removed = 0;
  for (const auto& doc_id : orphans) {
    auto n = delete_doc_rows(db, doc_id);
    if (!n) return n;
    removed += *n;
  }
  if (auto c = tx->commit(); !c) return fail("tx commit: " + c.error());
  return removed;
}

Result<ChunkInserter> ChunkInserter::prepare(sql::Db& db) {
  ChunkInserter ins;
  auto c = db.prepare(R"(INSERT INTO chunks (chunk_id, doc_id, doc_path, chunk_ix, text, char_start, char_end, created_at)
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8))");
  if (!c) return fail("chunks insert: " + c.error());
  auto v = db.prepare("INSERT INTO chunks_vec (chunk_id, embedding) VALUES (?1, ?2)");
  if (!v) return fail("chunks_vec insert: " + v.error());
  ins.chunk_ = std::move(*c);
  ins.vec_ = std::move(*v);
  return ins;
}

Status ChunkInserter::insert(const ChunkRow& row, const std::vector<float>& embedding) {
  chunk_.reset();
  chunk_.bind(1, row.chunk_id).bind(2, row.doc_id).bind(3, row.doc_path).bind(4, row.chunk_ix);
  chunk_.bind(5, row.text).bind(6, row.char_start).bind(7, row.char_end).bind(8, row.created_at);
  if (auto r = chunk_.run(); !r) return fail("chunks insert: " + r.error());
  vec_.reset();
  vec_.bind(1, row.chunk_id).bind_blob(2, utils::floats_to_bytes(embedding));
  if (auto r = vec_.run(); !r) return fail("chunks_vec insert: " + r.error());
  return {};
}

Status insert_chunk_with_tx(sql::Db& db, const ChunkRow& row, const std::vector<float>& embedding) {
  ZV_TRY(ins, ChunkInserter::prepare(db));
  return ins.insert(row, embedding);
}

}  // namespace zv::services::rag_engine::store
