#pragma once
// Corpus folders below <data>/corpora: <id>/meta.json (the interface's text,
// kept as written but for its docCount and chunkCount, which every re-index
// sets to what the store holds as the run ends, a failed run too),
// <id>/corpus.db and <id>/docs. Every operation checks
// the corpus id before it touches a file. Errors are the plain texts the
// commands answer; the re-index and query runs answer "code: message".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "services/rag_engine/embed.h"
#include "services/rag_engine/ingest.h"
#include "services/rag_engine/types.h"

namespace zv::services::rag_engine::corpora {

namespace fs = std::filesystem;

struct CorpusListEntry {
  std::string id;
  std::string meta_raw;
  // Where the user puts the corpus's documents, shown so it can be found
  // (and copied) whether or not a file manager can open it.
  fs::path docs_dir;
};
Json to_json(const CorpusListEntry& e);

// "Failed to resolve app data directory: {}".
Result<fs::path> corpora_root(AppHandle& app);
// The id rule, then the root joined with the id.
Result<fs::path> corpus_dir(AppHandle& app, std::string_view id);

// The widest vectors the vector table takes.
inline constexpr uint32_t kMaxEmbedDim = 8192;

// What the core reads of a corpus's meta; other keys are the interface's own.
struct MetaFields {
  uint32_t embed_dim = 0;
  std::string embed_model;
};

// The meta as a whole: UTF-8 text of a JSON object whose `embedDim` is a
// JSON integer from 1 to kMaxEmbedDim and whose `embedModel` is a non-blank
// string ("invalid_meta_json: {}"). A key that is absent is "missing"; one
// holding another kind of value is named with what it must be.
Result<MetaFields> parse_meta(std::string_view meta);
// `embedDim` alone, under the same rules, for what needs no model.
Result<uint32_t> embed_dim_from_meta(std::string_view meta);

Result<std::string> init_dir(AppHandle& app);
Result<std::vector<CorpusListEntry>> list(AppHandle& app);
// Makes the corpus folder with its docs folder, store and meta, or nothing:
// a meta that is not valid is refused before anything is made; the folder
// is built under a temporary name ("<id>.tmp-PID-N", never listed) and
// takes its own name whole, so a create that fails or is killed never
// leaves a corpus without its meta behind the id. What a create killed by
// an older build left at the id (no meta, an empty docs folder, the store)
// is removed and the id is created.
Status create(AppHandle& app, std::string_view id, std::string_view meta_raw);

// Stores a valid meta. While the corpus holds indexed text, a meta that
// names another embedDim or embedModel is refused; a refused update leaves
// the stored meta as it was.
Status update_meta(AppHandle& app, std::string_view id, std::string_view meta_raw);
// Removes the corpus directory tree. A link at the corpus path, dangling or
// not, answers "corpus_not_found" and a file is refused; both stay.
Status remove(AppHandle& app, std::string_view id);
Status reveal(AppHandle& app, std::string_view id);
Result<std::vector<DocScanEntry>> scan(AppHandle& app, std::string_view id);

// The runs; `client` reaches the runtime (tests point it elsewhere). A
// re-index writes the store's counts into the meta as it ends, whether it
// ended well or not, and reports them with its summary; it is refused once
// the shutdown has begun. It is followed in the audit chain until the page
// has sealed its end (reindex_record.h): one the shutdown finds running is
// stopped by it at once, the end of one that ended before the page sealed it
// is sealed by the shutdown, and one admitted but still waiting for a worker
// never starts and is sealed as stopped.
Result<ReindexSummary> reindex(AppHandle& app, std::string_view id, const ingest::ProgressFn& progress,
                               const embed::Client& client);
// The same in two steps: `admit_reindex` as the call arrives (its corpus read
// and the run followed from then on), `reindex` once a worker is free.
struct AdmittedReindex;
Result<std::shared_ptr<AdmittedReindex>> admit_reindex(AppHandle& app, std::string_view id);
Result<ReindexSummary> reindex(AppHandle& app, const std::shared_ptr<AdmittedReindex>& admitted,
                               const ingest::ProgressFn& progress, const embed::Client& client);
Result<std::vector<RetrievedChunk>> query(AppHandle& app, std::string_view id, const std::string& query_text,
                                          uint32_t top_k, const embed::Client& client);

// "rag://reindex/<id>".
std::string reindex_event(std::string_view id);

}  // namespace zv::services::rag_engine::corpora
