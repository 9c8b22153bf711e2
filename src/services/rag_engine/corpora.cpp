#include "services/rag_engine/corpora.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_lock.h"
#include "base/fs_util.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/json_members.h"
#include "base/process.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "services/rag_engine/reindex_record.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/search.h"
#include "services/rag_engine/sqlite.h"
#include "services/rag_engine/store.h"

namespace zv::services::rag_engine::corpora {

namespace {

constexpr const char* kMetaFile = "meta.json";
constexpr const char* kDbFile = "corpus.db";
constexpr const char* kDocsDir = "docs";
constexpr size_t kMaxMetaNesting = 128;

// Keeps the scalar members of the top-level object (the last of repeated
// keys, as a plain JSON reader would) without building the rest. The meta is
// the page's text: its keys are placed in time linear in their number.
class MetaSax {
 public:
  Json top = Json::object();  // once read
  jsonmembers::MapBuilder members;  // while read
  std::string error;
  bool is_object = false;

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
  bool string(std::string& v) { return value(Json(v)); }
  bool binary(Json::binary_t&) { return value(Json(nullptr)); }
  bool start_object(std::size_t) {
    if (depth_ == 0) is_object = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error.empty()) {
      error = parse_error_text(e);
    }
    return false;
  }

 private:
  size_t depth_ = 0;
  std::string key_;
  bool open() {
    if (depth_ == 1 && is_object) members[key_] = Json::array();  // a container: neither a number nor a string
    if (++depth_ > kMaxMetaNesting) {
      error = "recursion limit exceeded";
      return false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool value(Json v) {
    if (depth_ == 1 && is_object) members[key_] = std::move(v);
    return true;
  }
};

Result<MetaSax> read_meta_json(std::string_view meta) {
  MetaSax sax;
  bool ok = Json::sax_parse(meta.begin(), meta.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail("invalid_meta_json: " + (sax.error.empty() ? std::string("invalid JSON") : sax.error));
  sax.top = std::move(sax.members).take();
  return sax;
}

Result<std::string> read_meta_file(const fs::path& path) {
  ZV_TRY(text, fsx::read_file(path));
  if (!utf8::is_valid(text)) return fail(utf8::kNotUtf8);
  return text;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

struct RunInput {
  fs::path dir;
  uint32_t dim = 0;
  std::string model;
};

// The steps every run takes before it starts: the id, the paths, the meta.
Result<RunInput> run_input(AppHandle& app, std::string_view id) {
  ZV_TRY(dir, corpus_dir(app, id));
  auto meta = read_meta_file(dir / kMetaFile);
  if (!meta) return fail("Failed to read meta: " + meta.error());
  ZV_TRY(fields, parse_meta(*meta));
  return RunInput{dir, fields.embed_dim, std::move(fields.embed_model)};
}

}  // namespace

Json to_json(const CorpusListEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["metaRaw"] = e.meta_raw;
  j["docsPath"] = utf8::path_text(e.docs_dir);
  return j;
}

std::string reindex_event(std::string_view id) { return "rag://reindex/" + std::string(id); }

Result<fs::path> corpora_root(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return fail("Failed to resolve app data directory: " + data.error());
  return *data / "corpora";
}

Result<fs::path> corpus_dir(AppHandle& app, std::string_view id) {
  // The id rule admits only [a-z0-9_], so no separator, dot or NUL reaches a path.
  ZV_TRY(ids::corpus_id(id));
  ZV_TRY(root, corpora_root(app));
  return root / std::string(id);
}

namespace {

constexpr const char* kDimRule = "invalid_meta_json: embedDim must be a whole number from 1 to 8192";
static_assert(kMaxEmbedDim == 8192, "kDimRule names the limit");

Result<MetaSax> meta_object(std::string_view meta) {
  if (!utf8::is_valid(meta)) return fail(std::string("invalid_meta_json: ") + utf8::kNotUtf8);
  ZV_TRY(sax, read_meta_json(meta));
  if (!sax.is_object) return fail("invalid_meta_json: the meta is not a JSON object");
  return sax;
}

// Only a JSON integer counts: "16", 16.0 and 1e1 are not one.
Result<uint32_t> dim_of(const MetaSax& sax) {
  auto dim = sax.top.find("embedDim");
  if (dim == sax.top.end()) return fail("invalid_meta_json: missing embedDim");
  if (!dim->is_number_unsigned() || dim->get<uint64_t>() == 0 || dim->get<uint64_t>() > kMaxEmbedDim)
    return fail(kDimRule);
  return static_cast<uint32_t>(dim->get<uint64_t>());
}

Result<std::string> model_of(const MetaSax& sax) {
  auto model = sax.top.find("embedModel");
  if (model == sax.top.end()) return fail("invalid_meta_json: missing embedModel");
  if (!model->is_string()) return fail("invalid_meta_json: embedModel must be a string");
  if (utf8::is_blank(model->get<std::string>())) return fail("invalid_meta_json: embedModel is empty");
  return model->get<std::string>();
}

}  // namespace

Result<MetaFields> parse_meta(std::string_view meta) {
  ZV_TRY(sax, meta_object(meta));
  ZV_TRY(dim, dim_of(sax));
  ZV_TRY(model, model_of(sax));
  return MetaFields{dim, std::move(model)};
}

Result<uint32_t> embed_dim_from_meta(std::string_view meta) {
  ZV_TRY(sax, meta_object(meta));
  return dim_of(sax);
}

Result<std::string> init_dir(AppHandle& app) {
  ZV_TRY(root, corpora_root(app));
  if (auto made = fsx::create_dirs(root); !made) return fail("Failed to create corpora dir: " + made.error());
  return utf8::path_text(root);
}

Result<std::vector<CorpusListEntry>> list(AppHandle& app) {
  ZV_TRY(root, corpora_root(app));
  std::vector<CorpusListEntry> out;
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return fail("Failed to read corpora dir: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!fs::is_directory(it->path(), dec)) continue;
    std::string name = utf8::decode_lossy(it->path().filename().native());
    if (!ids::corpus_id(name)) continue;
    auto meta = read_meta_file(it->path() / kMetaFile);
    if (!meta) continue;
    out.push_back({std::move(name), std::move(*meta), it->path() / kDocsDir});
  }
  return out;
}

namespace {

// The docs folder, the store and the meta inside a corpus folder just made.
Status fill_corpus(const fs::path& dir, uint32_t dim, std::string_view meta_raw) {
  // mkdir applied the umask; the folder is the user's alone whatever it was.
  if (::chmod(dir.c_str(), fsx::kPrivateDirMode) != 0)
    return fail("Failed to create corpus dir: " + fsx::os_error(errno));
  if (auto made = fsx::create_dirs(dir / kDocsDir); !made) return fail("Failed to create corpus docs dir: " + made.error());
  {
    auto db = store::open_corpus_db((dir / kDbFile).string(), dim);
    if (!db) return fail("Failed to bootstrap corpus DB: " + db.error());
  }
  if (auto written = fsx::atomic_write(dir / kMetaFile, meta_raw); !written)
    return fail("Failed to write corpus meta: " + written.error());
  return {};
}

}  // namespace

// Moves the finished folder to its name unless something is there already;
// answers errno. File systems without the no-replace flag take a plain
// rename, which fails over any folder but an empty one.
int move_into_place(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// What a create killed by an older build left at the id, which built the
// corpus in place: a folder without a meta holding at most the store, an
// empty docs folder and the meta's temporary. Nothing in it is the user's.
bool is_create_debris(const fs::path& dir) {
  auto is = [](const fs::path& p, mode_t kind) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
  };
  if (!is(dir, S_IFDIR) || exists_no_follow(dir / kMetaFile)) return false;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    const std::string db = kDbFile;
    if (name == kDocsDir) {
      if (!is(it->path(), S_IFDIR) || !fs::is_empty(it->path(), ec) || ec) return false;
    } else if (name == db || name == db + "-journal" || name == db + "-wal" || name == db + "-shm") {
      if (!is(it->path(), S_IFREG)) return false;
    } else if (!name.starts_with(std::string(kMetaFile) + ".tmp-")) {
      return false;
    }
  }
  return !ec;
}

Status create(AppHandle& app, std::string_view id, std::string_view meta_raw) {
  ZV_TRY(dir, corpus_dir(app, id));
  // Anything at the path counts, a dangling link included, unless it is
  // what a killed create left: that holds the id for nobody.
  const bool debris = exists_no_follow(dir);
  if (debris && !is_create_debris(dir)) return fail("corpus_already_exists");
  ZV_TRY(meta, parse_meta(meta_raw));
  if (debris) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return fail("corpus_already_exists");
  }
  if (auto made = fsx::create_dirs(dir.parent_path()); !made)
    return fail("Failed to create corpora dir: " + made.error());
  // Built under a name no corpus id can have, so it is never listed or
  // opened half made, and moved to its own name whole: a create killed on
  // the way leaves only that folder, which self-healing removes once this
  // process is gone. Creates of one id side by side each build their own;
  // the first to finish takes the name.
  const fs::path building = fsx::temp_sibling(dir);
  if (::mkdir(building.c_str(), fsx::kPrivateDirMode) != 0)
    return fail("Failed to create corpus dir: " + fsx::os_error(errno));
  Status made = fill_corpus(building, meta.embed_dim, meta_raw);
  if (made) {
    if (int err = move_into_place(building, dir); err != 0) {
      made = fail(err == EEXIST || err == ENOTEMPTY || err == ENOTDIR ? std::string("corpus_already_exists")
                                                                      : "Failed to create corpus dir: " + fsx::os_error(err));
    }
  }
  if (!made) {
    std::error_code ec;
    fs::remove_all(building, ec);
  }
  return made;
}

namespace {

// The model and width of the vectors a corpus holds cannot change under
// them: every later run and query would fail on them, or would compare
// vectors of two models. A corpus without chunks takes the new width at its
// next open and the new model at its next run.
Status check_index_change(const fs::path& dir, uint32_t dim, const std::string& model) {
  fs::path db_path = dir / kDbFile;
  if (!exists_no_follow(db_path)) return {};
  auto db = sql::Db::open(db_path.string());
  if (!db) return fail("Failed to update corpus meta: " + db.error());
  auto shape = store::vector_shape(*db);
  if (!shape) return fail("Failed to update corpus meta: " + shape.error());
  if (shape->chunks == 0) return {};
  if (shape->width && *shape->width != dim) {
    return fail("Failed to update corpus meta: embedDim cannot change from " + std::to_string(*shape->width) + " to " +
                std::to_string(dim) + " while the corpus holds indexed text; create a new corpus for the new model");
  }
  // A stored meta without a readable model (left by an older build) names
  // no model to keep.
  auto stored = read_meta_file(dir / kMetaFile);
  auto stored_sax = stored ? meta_object(*stored) : Result<MetaSax>(fail(stored.error()));
  auto stored_model = stored_sax ? model_of(*stored_sax) : Result<std::string>(fail(stored_sax.error()));
  if (stored_model && *stored_model != model) {
    return fail("Failed to update corpus meta: embedModel cannot change from " + quoted_part(*stored_model) +
                " to " + quoted_part(model) +
                " while the corpus holds indexed text; create a new corpus for the new model");
  }
  return {};
}

// A run reads the model and width once, as it starts, and embeds with them
// to its end; the stored vectors must keep matching what the meta names.
Status check_run_keeps(const fs::path& dir, uint32_t dim, const std::string& model) {
  auto stored = read_meta_file(dir / kMetaFile);
  if (!stored) return fail("Failed to update corpus meta: " + stored.error());
  auto fields = parse_meta(*stored);
  if (!fields || (fields->embed_dim == dim && fields->embed_model == model)) return {};
  return fail("Failed to update corpus meta: a re-index of this corpus is running with embedModel " +
              utf8::clipped(fields->embed_model, 200) + " at embedDim " + std::to_string(fields->embed_dim) +
              "; they cannot change until it ends");
}

}  // namespace

Status update_meta(AppHandle& app, std::string_view id, std::string_view meta_raw) {
  ZV_TRY(dir, corpus_dir(app, id));
  std::error_code ec;
  if (!fs::exists(dir / kMetaFile, ec)) return fail("corpus_not_found");
  ZV_TRY(meta, parse_meta(meta_raw));
  // The run's claim, held to the write when no run has it, so that none
  // starts between the checks and the write with the model replaced.
  auto claim = fsx::FileLock::try_acquire(ingest::run_lock_path(dir / kDbFile));
  if (!claim) return fail("Failed to update corpus meta: " + claim.error());
  if (!*claim) ZV_TRY(check_run_keeps(dir, meta.embed_dim, meta.embed_model));
  ZV_TRY(check_index_change(dir, meta.embed_dim, meta.embed_model));
  if (auto written = fsx::atomic_write(dir / kMetaFile, meta_raw); !written)
    return fail("Failed to update corpus meta: " + written.error());
  return {};
}

Status remove(AppHandle& app, std::string_view id) {
  ZV_TRY(dir, corpus_dir(app, id));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(errno == ENOENT ? "corpus_not_found" : "Failed to delete corpus: " + fsx::os_error(errno));
  }
  // A link at the corpus path (to a directory elsewhere, or dangling) is no
  // corpus directory: removing the tree must neither follow it nor unlink it.
  if (S_ISLNK(st.st_mode)) return fail("corpus_not_found");
  if (!S_ISDIR(st.st_mode)) return fail("Failed to delete corpus: " + fsx::os_error(ENOTDIR));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fail("Failed to delete corpus: " + ec.message());
  return {};
}

Status reveal(AppHandle& app, std::string_view id) {
  ZV_TRY(dir, corpus_dir(app, id));
  fs::path docs = dir / kDocsDir;
  std::error_code ec;
  if (!fs::exists(docs, ec)) return fail("corpus_not_found");
  if (auto started = process::spawn_detached({"xdg-open", docs.string()}); !started)
    return fail("Failed to xdg-open: " + started.error());
  return {};
}

Result<std::vector<DocScanEntry>> scan(AppHandle& app, std::string_view id) {
  ZV_TRY(dir, corpus_dir(app, id));
  auto meta = read_meta_file(dir / kMetaFile);
  if (!meta) return fail("Failed to read meta: " + meta.error());
  ZV_TRY(dim, embed_dim_from_meta(*meta));
  auto db = store::open_corpus_db((dir / kDbFile).string(), dim);
  if (!db) return fail("Failed to open corpus DB: " + db.error());
  return scan::scan_docs(dir / kDocsDir, *db);
}

namespace {

// The store's counts go into the meta after every run, a failed one too:
// documents it finished before it failed are in the store, and the counts
// the drawer shows are the store's, never a sum kept beside it. The rest of
// the meta stays as the interface wrote it. A meta that cannot be read or
// written keeps its counts until the next run.
void keep_counts(const fs::path& dir, const StoreCounts& counts) {
  auto text = read_meta_file(dir / kMetaFile);
  if (!text) return;
  Json meta = parse_or_discarded(*text);
  if (!meta.is_object()) return;
  meta["docCount"] = counts.docs;
  meta["chunkCount"] = counts.chunks;
  (void)fsx::atomic_write(dir / kMetaFile, dump_compact(meta));
}

}  // namespace

struct AdmittedReindex {
  RunInput in;
  std::string id;
  std::shared_ptr<reindex_record::ReindexRun> followed;
};

Result<std::shared_ptr<AdmittedReindex>> admit_reindex(AppHandle& app, std::string_view id) {
  ZV_TRY(in, run_input(app, id));
  ZV_TRY(followed, reindex_record::follow(app, id, in.model));
  return std::make_shared<AdmittedReindex>(AdmittedReindex{std::move(in), std::string(id), std::move(followed)});
}

Result<ReindexSummary> reindex(AppHandle& app, const std::shared_ptr<AdmittedReindex>& admitted,
                               const ingest::ProgressFn& progress, const embed::Client& client) {
  const RunInput& in = admitted->in;
  auto run = [&](const embed::Client& stoppable, const ingest::ProgressFn& told) {
    auto summary = ingest::reindex(in.dir / kDocsDir, in.dir / kDbFile, in.dim, in.model, told, stoppable);
    if (!summary) {
      if (summary.error().store) keep_counts(in.dir, *summary.error().store);
    } else {
      keep_counts(in.dir, summary->store);
    }
    return summary;
  };
  return reindex_record::run_followed(app, admitted->id, admitted->followed, client, progress, run);
}

Result<ReindexSummary> reindex(AppHandle& app, std::string_view id, const ingest::ProgressFn& progress,
                               const embed::Client& client) {
  ZV_TRY(admitted, admit_reindex(app, id));
  return reindex(app, admitted, progress, client);
}

Result<std::vector<RetrievedChunk>> query(AppHandle& app, std::string_view id, const std::string& query_text,
                                          uint32_t top_k, const embed::Client& client) {
  ZV_TRY(in, run_input(app, id));
  auto hits = search::query_corpus(in.dir / kDbFile, in.model, query_text, in.dim, search::clamp_top_k(top_k), client);
  if (!hits) return fail(hits.error().text());
  return std::move(*hits);
}

}  // namespace zv::services::rag_engine::corpora
