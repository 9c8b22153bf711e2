/*
 * Turns a query text into a vector and reads the stored chunks closest to it. query_corpus embeds
 * the text, checks the vector's width and hands it to nearest, which opens the store and joins
 * each vector hit to its chunk row. Either step's failure comes back as a ReindexError in place of
 * the list, so a caller gets no partial result.
 */
#include "services/rag_engine/search.h"

#include <algorithm>

#include "services/rag_engine/ingest.h"
#include "services/rag_engine/store.h"
#include "services/rag_engine/utils.h"

namespace zv::services::rag_engine::search {

// The searches below bind k as they receive it, so a caller that wants this bound applies it
// first.
uint32_t clamp_top_k(uint32_t top_k) { return top_k == 0 ? 1 : std::min(top_k, kMaxTopK); }

std::expected<std::vector<RetrievedChunk>, ReindexError> nearest(const std::filesystem::path& db_path, uint32_t dim,
                                                                 const std::vector<float>& vector, uint32_t k) {
  auto err = [](std::string detail) { return std::unexpected(ReindexError::db(std::move(detail))); };
  auto db = store::open_corpus_db(db_path.string(), dim);
  if (!db) return err(db.error());
  std::string blob = utils::floats_to_bytes(vector);
  // The k limit acts on the vector match, before the join: a hit without a chunks row drops out
  // and is not replaced by the next nearest.
  auto q = db->prepare(R"(SELECT v.chunk_id, v.distance, c.doc_id, c.doc_path, c.text, c.char_start, c.char_end
             FROM chunks_vec v
             JOIN chunks c ON c.chunk_id = v.chunk_id
             WHERE v.embedding MATCH ?1 AND k = ?2
             ORDER BY v.distance ASC)");
  if (!q) return err("query prepare: " + q.error());
  q->bind_blob(1, blob).bind(2, static_cast<int64_t>(k));
  std::vector<RetrievedChunk> out;
  // A failure on the first step is reported as "query exec", a later one as "query row".
  for (bool first = true;; first = false) {
    auto row = q->step();
    if (!row) return err((first ? "query exec: " : "query row: ") + row.error());
    if (!*row) break;
    // Column 1, the distance, is left out because it is numeric. One bad row discards those
    // already gathered.
    for (int col : {0, 2, 3, 4}) {
      if (!q->is_text(col)) return err("query row: column " + std::to_string(col) + " is not text");
    }
    if (q->type(5) != SQLITE_INTEGER || q->type(6) != SQLITE_INTEGER)
      return err("query row: character offsets are not integers");
    RetrievedChunk c;
    c.chunk_id = q->text(0);
    c.distance = static_cast<float>(q->real(1));
    c.doc_id = q->text(2);
    c.doc_path = q->text(3);
    c.text = q->text(4);
    c.char_start = static_cast<uint32_t>(q->integer(5));
    c.char_end = static_cast<uint32_t>(q->integer(6));
    out.push_back(std::move(c));
  }
  return out;
}

std::expected<std::vector<RetrievedChunk>, ReindexError> query_corpus(const std::filesystem::path& db_path,
                                                                      const std::string& model,
                                                                      const std::string& query_text, uint32_t dim,
                                                                      uint32_t k, const embed::Client& client) {
  auto vectors = embed::embed_batch(model, {embed::kQueryPrefix + query_text}, client);
  if (!vectors) {
    // With nullopt the failure belongs to this one query, and its message travels as a db error.
    if (auto fatal = ingest::run_error(vectors.error(), model)) return std::unexpected(*fatal);
    return std::unexpected(ReindexError::db(vectors.error().message));
  }
  const auto& v = vectors->front();
  // Checked before the store is opened: 768 floats against a dim of 1024 end here with "got 768
  // expected 1024".
  if (v.size() != dim) {
    return std::unexpected(ReindexError::db("query embedding dim mismatch: got " + std::to_string(v.size()) +
                                            " expected " + std::to_string(dim)));
  }
  return nearest(db_path, dim, v, k);
}

}  // namespace zv::services::rag_engine::search
