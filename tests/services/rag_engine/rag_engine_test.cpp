#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/file_rights.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "base/crypto.h"
#include "base/file_lock.h"
#include "app/vector_extension.h"
#include "services/rag_engine/corpora.h"
#include "services/rag_engine/embed.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/ingest.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/search.h"
#include "services/rag_engine/store.h"
#include "services/rag_engine/utils.h"

namespace zv::services::rag_engine {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntimeServer;
using testing::RecordedRequest;
using testing::Script;
using testing::TempDir;

void need_vec0() { ASSERT_TRUE(register_vector_extension().has_value()) << "vec0.so beside the test binary"; }

int64_t count(sql::Db& db, const char* table) {
  auto q = db.prepare(std::string("SELECT count(*) FROM ") + table);
  EXPECT_TRUE(q.has_value());
  EXPECT_TRUE(q->step().value());
  return q->integer(0);
}

// A runtime whose vectors are a fixed function of each input's length, so
// answers are deterministic; `plan` may replace the answer of the n-th
// embed request (0-based).
struct EmbedRuntime {
  uint32_t dim = 4;
  std::function<std::optional<Script>(int)> plan = [](int) { return std::nullopt; };
  std::atomic<int> embeds{0};
  FakeRuntimeServer server{[this](const RecordedRequest& r) {
    if (r.path == "/api/tags") return Script::http(200, R"({"models":[]})");
    int n = embeds.fetch_add(1);
    if (auto s = plan(n)) return *s;
    Json body = Json::parse(r.body);
    Json out = Json::array();
    for (const auto& text : body["input"]) {
      Json v = Json::array();
      for (uint32_t i = 0; i < dim; ++i) v.push_back(static_cast<double>((text.get<std::string>().size() + i) % 7));
      out.push_back(v);
    }
    return Script::http(200, dump_compact(Json{{"embeddings", out}}));
  }};
  embed::Client client() const { return {server.port(), {}}; }
};

TEST(Chunking, WindowsOfSixHundredEveryFiveHundred) {
  struct Case {
    size_t n;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
  } cases[] = {
      {0, {}},
      {1, {{0, 1}}},
      {600, {{0, 600}}},
      {601, {{0, 600}, {500, 601}}},
      {1100, {{0, 600}, {500, 1100}}},
      {1101, {{0, 600}, {500, 1100}, {1000, 1101}}},
  };
  for (const auto& c : cases) {
    auto chunks = ingest::chunk_text(std::string(c.n, 'x'));
    ASSERT_EQ(chunks.size(), c.ranges.size()) << c.n;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].char_start, c.ranges[i].first);
      EXPECT_EQ(chunks[i].char_end, c.ranges[i].second);
      EXPECT_EQ(chunks[i].text.size(), c.ranges[i].second - c.ranges[i].first);
    }
  }
  // Offsets count characters: a four-byte first character is one.
  std::string text = "\xF0\x9F\x98\x80" + std::string(699, 'y');
  auto chunks = ingest::chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].char_end, 600u);
  EXPECT_EQ(chunks[0].text, text.substr(0, 603));
  EXPECT_EQ(chunks[1].char_start, 500u);
  EXPECT_EQ(chunks[1].char_end, 700u);
  EXPECT_EQ(chunks[1].text, std::string(200, 'y'));
}

TEST(Utils, BlobsTimesAndFloats) {
  EXPECT_EQ(utils::floats_to_bytes({1.0f}), std::string("\x00\x00\x80\x3F", 4));
  EXPECT_EQ(utils::floats_to_bytes({}), "");
  EXPECT_EQ(utils::iso_from_unix_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utils::iso_from_unix_seconds(1709210096), "2024-02-29T12:34:56Z");
  EXPECT_EQ(utils::iso_from_unix_seconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utils::sha256_hex("").size(), 64u);
  EXPECT_EQ(dump_compact(f32_json(0.1f)), "0.1");
  EXPECT_EQ(dump_compact(f32_json(1.4142135f)), "1.4142135");
  EXPECT_EQ(f32_json(std::numeric_limits<float>::infinity()), Json(nullptr));
  ReindexError e = ReindexError::not_pulled("m");
  EXPECT_EQ(e.text(), "embed_model_not_pulled: Embedding model 'm' is not pulled. Run `ollama pull m` and try again.");
  EXPECT_EQ(ReindexError::unreachable().text(),
            "ollama_unreachable: Cannot reach Ollama at 127.0.0.1:11434. Start Ollama and try again.");
  EXPECT_EQ(ReindexError::db("x").text(), "rag_db_error: Database error during reindex: x");
}

TEST(Store, SchemaWidthAndRemoval) {
  need_vec0();
  TempDir dir;
  std::string path = (dir.path() / "corpus.db").string();
  {
    auto db = store::open_corpus_db(path, 3);
    ASSERT_TRUE(db.has_value()) << db.error();
    DocScanEntry e{"d1", "a.txt", 5, "h1", false};
    ASSERT_TRUE(store::upsert_doc(*db, e, "t1").has_value());
    e.content_hash = "h2";
    ASSERT_TRUE(store::upsert_doc(*db, e, "t2").has_value());
    auto q = db->prepare("SELECT content_hash, indexed_at FROM docs");
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->text(0), "h2");
    EXPECT_EQ(q->text(1), "t2");
    EXPECT_FALSE(q->step().value());
    auto tx = sql::Tx::begin(*db);
    store::ChunkRow row{"d1_0", "d1", "a.txt", 0, "text", 0, 4, "t"};
    ASSERT_TRUE(store::insert_chunk_with_tx(*db, row, {1, 2, 3}).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  {
    // A second open with another width keeps the first one.
    auto db = store::open_corpus_db(path, 2);
    ASSERT_TRUE(db.has_value());
    store::ChunkRow row{"d2_0", "d2", "b.txt", 0, "t", 0, 1, "t"};
    auto bad = store::insert_chunk_with_tx(*db, row, {1, 2});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().rfind("chunks_vec insert: Dimension mismatch", 0), 0u) << bad.error();
    EXPECT_EQ(store::remove_doc_chunks(*db, "d2").value(), 1u);  // the chunks row of the failed insert
    EXPECT_EQ(store::remove_doc_chunks(*db, "d1").value(), 1u);
    EXPECT_EQ(count(*db, "docs"), 0);
    EXPECT_EQ(count(*db, "chunks"), 0);
    EXPECT_EQ(count(*db, "chunks_vec"), 0);
    EXPECT_EQ(store::remove_doc_chunks(*db, "unknown").value(), 0u);
  }
  {
    // Emptied, the vector table follows the width asked for; the store runs
    // in WAL mode.
    auto db = store::open_corpus_db(path, 2);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(store::vector_shape(*db)->width, 2u);
    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode->step().value());
    EXPECT_EQ(mode->text(0), "wal");
  }
  auto zero = store::open_corpus_db((dir.path() / "zero.db").string(), 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().rfind("Failed to bootstrap vec0 table: vec0 constructor error", 0), 0u) << zero.error();
}

TEST(Scan, ListsSupportedFilesDepthFirst) {
  need_vec0();
  TempDir dir;
  fs::path docs = dir.path() / "docs";
  for (const char* name : {"Report.PDF", "notes.Md", ".hidden.md", "archive.tar.gz", "README", ".txt", "a/b.txt",
                           "a\\c.txt"}) {
    testing::spit(docs / name, std::string("content of ") + name);
  }
  fs::path outside = dir.path() / "outside";
  testing::spit(outside / "far.txt", "far");
  fs::create_directory_symlink(outside, docs / "link");
  fs::create_directory_symlink(docs / "a", docs / "a" / "loop");  // a cycle back to its own folder
  auto db = store::open_corpus_db((dir.path() / "c.db").string(), 2);
  auto entries = scan::scan_docs(docs, *db);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::set<std::string> paths;
  for (const auto& e : *entries) {
    paths.insert(e.rel_path);
    EXPECT_EQ(e.doc_id, crypto::sha256_hex(e.key));
    EXPECT_FALSE(e.indexed);
  }
  // A backslash is part of a name, not a separator.
  EXPECT_EQ(paths, (std::set<std::string>{"Report.PDF", "notes.Md", ".hidden.md", "a/b.txt", "a\\c.txt",
                                          "link/far.txt"}));
  for (const auto& e : *entries) {
    if (e.rel_path == "a/b.txt") {
      EXPECT_EQ(e.content_hash, crypto::sha256_hex("content of a/b.txt"));
      EXPECT_EQ(e.bytes, std::string("content of a/b.txt").size());
      ASSERT_TRUE(store::upsert_doc(*db, e, "t").has_value());
    }
  }
  // Indexed until the content changes, even at the same size.
  auto again = scan::scan_docs(docs, *db).value();
  for (const auto& e : again) EXPECT_EQ(e.indexed, e.rel_path == "a/b.txt") << e.rel_path;
  testing::spit(docs / "a/b.txt", "CONTENT of a/b.txt");
  auto edited = scan::scan_docs(docs, *db).value();
  for (const auto& e : edited) EXPECT_FALSE(e.indexed) << e.rel_path;

  // Each folder is walked once however many links reach it: nine folders
  // each linking to all the others would otherwise give 9^9 paths.
  fs::path web = dir.path() / "web";
  for (int i = 0; i < 9; ++i) testing::spit(web / ("f" + std::to_string(i)) / "n.txt", "node");
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j) {
      if (i != j) fs::create_directory_symlink(web / ("f" + std::to_string(j)), web / ("f" + std::to_string(i)) / ("to" + std::to_string(j)));
    }
  }
  std::vector<DocScanEntry> walked;
  ASSERT_TRUE(scan::walk_dir(web, web, walked).has_value());
  EXPECT_EQ(walked.size(), 9u);

  // Only regular files are read: a FIFO or a device under a document's name
  // is listed as a file error and the scan goes on.
  ASSERT_EQ(::mkfifo((docs / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", docs / "zero.txt");
  std::vector<FileIndexError> skipped;
  auto with_specials = scan::scan_docs(docs, *db, &skipped);
  ASSERT_TRUE(with_specials.has_value()) << with_specials.error();
  EXPECT_EQ(with_specials->size(), paths.size());
  std::set<std::string> skipped_paths;
  for (const auto& f : skipped) {
    skipped_paths.insert(f.rel_path);
    EXPECT_EQ(f.reason, "Could not read file: not a regular file");
  }
  EXPECT_EQ(skipped_paths, (std::set<std::string>{"pipe.txt", "zero.txt"}));
  EXPECT_EQ(ingest::extract_text(docs / "zero.txt").error(), "Could not read file: not a regular file");
  EXPECT_EQ(ingest::extract_text(docs / "pipe.txt").error(), "Could not read file: not a regular file");
  fs::remove(docs / "pipe.txt");
  fs::remove(docs / "zero.txt");

  // A link whose target is gone is named by the walk and left out of the
  // list; the rest is listed.
  fs::create_symlink(dir.path() / "nowhere", docs / "x.bin");
  fs::create_symlink(dir.path() / "nowhere", docs / "x.txt");
  std::vector<DocScanEntry> listed;
  std::vector<scan::Unreadable> unreadable;
  ASSERT_TRUE(scan::walk_dir(docs, docs, listed, nullptr, &unreadable).has_value());
  EXPECT_EQ(listed.size(), paths.size());
  std::set<std::string> unreadable_paths;
  for (const auto& u : unreadable) {
    unreadable_paths.insert(u.error.rel_path);
    EXPECT_EQ(u.error.reason, "Could not read (a link to " + (dir.path() / "nowhere").string() +
                                  "): No such file or directory (os error 2)");
  }
  EXPECT_EQ(unreadable_paths, (std::set<std::string>{"x.bin", "x.txt"}));
  EXPECT_EQ(scan::scan_docs(docs, *db).value().size(), paths.size());
  EXPECT_TRUE(scan::scan_docs(dir.path() / "missing", *db).value().empty());
}

TEST(Embed, AnswersAreClassified) {
  using K = embed::EmbedFailure::Kind;
  struct Case {
    Script reply;
    K kind;
    std::string message;
  } cases[] = {
      {Script::http(404, "whatever"), K::ModelNotPulled, "m"},
      {Script::http(500, R"({"error":"model \"m\" not found"})"), K::ModelNotPulled, "m"},
      {Script::http(400, "Please PULL the model first", "text/plain"), K::ModelNotPulled, "m"},
      {Script::http(500, "boom", "text/plain"), K::Failed, "ollama embed status 500 Internal Server Error: boom"},
      {Script::http(503, "caf\xE9", "text/plain; charset=iso-8859-1"), K::Failed,
       "ollama embed status 503 Service Unavailable: caf\xC3\xA9"},
      {Script::http(500, std::string(1 << 20, 'e'), "text/plain"), K::Failed,
       "ollama embed status 500 Internal Server Error: " + std::string(200, 'e') + "\u2026 (1048576 bytes)"},
      {Script::http(200, R"({"embeddings":[[1,2]]})"), K::Failed, "ollama returned 1 embeddings for 2 inputs"},
      {Script::http(200, R"({"embeddings":[[1],[2]],"embeddings":[[3],[4]]})"), K::Failed,
       "duplicate field `embeddings`"},
      {Script::http(200, R"({"model":"m"})"), K::Failed, "missing field `embeddings`"},
      {Script::http(200, R"({"embeddings":[["1"],[2]]})"), K::Failed,
       "invalid type: string \"1\", expected f32"},
      {Script::http(200, "not json"), K::Failed, ""},
      {Script::http(200, R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"embeddings":[]})"),
       K::Failed, "recursion limit exceeded"},
  };
  for (auto& c : cases) {
    FakeRuntimeServer server({{"POST /api/embed", c.reply}});
    auto r = embed::embed_batch("m", {"a", "b"}, {server.port(), {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  FakeRuntimeServer ok({{"POST /api/embed", Script::http(200, R"({"embeddings":[[0.5,1],[2,3e0]],"extra":{}})")}});
  auto r = embed::embed_batch("nomic", {"a", "b\"c"}, {ok.port(), {}});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, (embed::Embeddings{{0.5f, 1.0f}, {2.0f, 3.0f}}));
  auto reqs = ok.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"input":["a","b\"c"],"model":"nomic"})");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_TRUE(embed::embed_batch("m", {}, {ok.port(), {}}).value().empty());
  EXPECT_EQ(ok.requests().size(), 1u);

  uint16_t closed = testing::unused_port();
  EXPECT_EQ(embed::embed_batch("m", {"a"}, {closed, {}}).error().kind, K::Unreachable);
  EXPECT_EQ(embed::ollama_health_preflight({closed, {}}).error().kind, embed::PreflightFailure::Kind::Unreachable);
  FakeRuntimeServer sick({{"GET /api/tags", Script::http(500, "down")}});
  EXPECT_TRUE(embed::ollama_health_preflight({sick.port(), {}}).has_value());
}

// Either stop ends a request the runtime holds: the flag polled, or the
// run's signal (the shutdown's), which wakes the request.
TEST(Embed, AHeldRequestEndsWhenStopIsAsked) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "the run's signal" : "a flag");
    FakeRuntimeServer server({{"POST /api/embed", Script().hold()}});
    std::atomic<bool> flag{false};
    CancelSignal stop;
    embed::Client client{server.port(), {}};
    if (signal) client.stop = &stop;
    else client.should_stop = [&] { return flag.load(); };
    auto pending = std::async(std::launch::async, [&] { return embed::embed_batch("m", {"a"}, client); });
    ASSERT_TRUE(server.wait_for_requests(1));
    if (signal) stop.cancel();
    else flag = true;
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pending.get().error().kind, embed::EmbedFailure::Kind::Aborted);
  }
}

class Reindex : public ::testing::Test {
 protected:
  void SetUp() override { need_vec0(); }
  fs::path docs() const { return dir.path() / "docs"; }
  fs::path db_path() const { return dir.path() / "corpus.db"; }
  std::expected<ReindexSummary, ReindexError> run(const embed::Client& client) {
    events.clear();
    return ingest::reindex(docs(), db_path(), 4, "m", [&](const ReindexProgress& p) { events.push_back(p); }, client);
  }
  void expect_consistent() {
    auto db = store::open_corpus_db(db_path().string(), 4);
    EXPECT_EQ(count(*db, "chunks"), count(*db, "chunks_vec"));
  }
  int64_t count_rows(const char* table) {
    auto db = store::open_corpus_db(db_path().string(), 4);
    return count(*db, table);
  }
  std::vector<std::string> chunk_ids() {
    auto db = store::open_corpus_db(db_path().string(), 4);
    auto q = db->prepare("SELECT chunk_id FROM chunks ORDER BY chunk_ix");
    std::vector<std::string> out;
    while (q->step().value()) out.push_back(q->text(0));
    return out;
  }
  TempDir dir;
  std::vector<ReindexProgress> events;
};

// A batch the runtime answers with a failure ends the run as failed, in the
// runtime's words, whichever batch of the document it was: the document's
// transaction is rolled back, so it keeps the chunks, vectors and row of its
// previous index, no later batch is sent, and the next run does it again.
TEST_F(Reindex, ARuntimeFailureEndsTheRunAndTheDocumentKeepsItsIndex) {
  const std::string failed =
      "embed_failed: Ollama at 127.0.0.1:11434 failed to embed \"long.txt\": ollama embed status 500 Internal Server "
      "Error: boom. That document and those not yet reached keep their previous index; try again once Ollama works.";
  for (int failing_batch : {0, 1}) {
    SCOPED_TRACE(failing_batch);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    EmbedRuntime rt;
    testing::spit(docs() / "long.txt", std::string(1100, 'o'));  // 2 chunks
    ASSERT_TRUE(run(rt.client()).has_value());
    const std::vector<std::string> before = chunk_ids();
    ASSERT_EQ(before.size(), 2u);
    auto nearest_before = search::nearest(db_path(), 4, {1, 1, 1, 1}, 10);
    ASSERT_TRUE(nearest_before.has_value());

    testing::spit(docs() / "long.txt", std::string(600 + 39 * 500, 'w'));  // 40 chunks: two batches
    const int first = rt.embeds;
    rt.plan = [first, failing_batch](int n) {
      return n == first + failing_batch ? std::optional(Script::http(500, "boom", "text/plain")) : std::nullopt;
    };
    auto s = run(rt.client());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, ReindexError::Kind::EmbedFailed);
    EXPECT_EQ(s.error().text(), failed);
    EXPECT_EQ(rt.embeds, first + failing_batch + 1);
    EXPECT_EQ(chunk_ids(), before);
    EXPECT_EQ(count_rows("docs"), 1);
    auto nearest_after = search::nearest(db_path(), 4, {1, 1, 1, 1}, 10);
    ASSERT_TRUE(nearest_after.has_value());
    ASSERT_EQ(nearest_after->size(), nearest_before->size());
    for (size_t i = 0; i < nearest_after->size(); ++i) {
      EXPECT_EQ((*nearest_after)[i].text, (*nearest_before)[i].text);
      EXPECT_EQ((*nearest_after)[i].distance, (*nearest_before)[i].distance);
    }
    expect_consistent();

    rt.plan = [](int) { return std::nullopt; };
    auto again = run(rt.client());
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again->chunks_added, 40u);
    EXPECT_EQ(again->chunks_removed, 2u);
    EXPECT_EQ(again->embed_failures, 0u);
    EXPECT_EQ(chunk_ids().size(), 40u);
    expect_consistent();
  }
}

// A run that ends inside a document leaves that document as it was, and
// chunks that no docs row owns (a store an older run left) are removed
// before anything else, so a deleted file's text is never served.
TEST_F(Reindex, NothingHalfDoneIsServed) {
  EmbedRuntime rt;
  testing::spit(docs() / "old.txt", std::string(1100, 'o'));
  ASSERT_TRUE(run(rt.client()).has_value());
  testing::spit(docs() / "old.txt", std::string(600 + 39 * 500, 'n'));  // now 40 chunks: two batches
  int before = rt.embeds;
  rt.plan = [before](int n) { return n == before + 1 ? std::optional(Script::http(404, "")) : std::nullopt; };
  auto ended = run(rt.client());
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, ReindexError::Kind::EmbedModelNotPulled);
  // Rolled back whole: the earlier content with its row, nothing of the new.
  EXPECT_EQ(chunk_ids().size(), 2u);
  EXPECT_EQ(count_rows("docs"), 1);
  expect_consistent();

  {
    auto db = store::open_corpus_db(db_path().string(), 4);
    auto tx = sql::Tx::begin(*db);
    for (int i = 0; i < 3; ++i) {
      store::ChunkRow row{"gone_" + std::to_string(i), "gone", "gone.txt", i, "deleted text", 0, 12, "t"};
      ASSERT_TRUE(store::insert_chunk_with_tx(*db, row, {1, 1, 1, 1}).has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
  rt.plan = [](int) { return std::nullopt; };
  auto next = run(rt.client());
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->chunks_removed, 3u + 2u);  // the orphans, then the old content
  EXPECT_EQ(next->chunks_added, 40u);
  auto db = store::open_corpus_db(db_path().string(), 4);
  auto q = db->prepare("SELECT count(*) FROM chunks WHERE doc_id NOT IN (SELECT doc_id FROM docs)");
  ASSERT_TRUE(q->step().value());
  EXPECT_EQ(q->integer(0), 0);
  auto hits = search::nearest(db_path(), 4, {1, 1, 1, 1}, 50);
  ASSERT_TRUE(hits.has_value());
  for (const auto& h : *hits) EXPECT_NE(h.doc_path, "gone.txt");
  expect_consistent();
}

// A runtime that takes a request and never answers ends the run at the
// first batch that waits out the stall time: no later batch is sent, the
// documents recorded before it stay, the one it held is rolled back, and
// the corpus is free for the next run.
TEST_F(Reindex, ASilentRuntimeEndsTheRunAndReleasesTheCorpus) {
  // Two chunks each, one batch each, in whatever order the folder lists them.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) testing::spit(docs() / name, std::string(1100, name[0]));
  EmbedRuntime rt;
  rt.plan = [](int n) { return n == 1 ? std::optional(Script().hold()) : std::nullopt; };
  embed::Client client = rt.client();
  client.stall_timeout_s = 1;
  auto s = run(client);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, ReindexError::Kind::OllamaNotResponding);
  EXPECT_EQ(s.error().text(),
            "ollama_not_responding: Ollama at 127.0.0.1:11434 took an embedding request and sent no answer (no answer "
            "within 1 s). Restart Ollama and try again.");
  EXPECT_EQ(rt.embeds, 2);  // the first document's batch and the held one, nothing after
  EXPECT_EQ(count_rows("docs"), 1);
  EXPECT_EQ(chunk_ids().size(), 2u);
  expect_consistent();
  auto again = run(rt.client());
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->docs_changed, 2u);
  EXPECT_EQ(again->chunks_added, 4u);
  EXPECT_EQ(count_rows("docs"), 3);
}

TEST_F(Reindex, EmptiedAndDeletedFilesLeaveNoChunks) {
  EmbedRuntime rt;
  testing::spit(docs() / "a.txt", std::string(1100, 'a'));
  testing::spit(docs() / "b.txt", std::string(700, 'b'));
  testing::spit(docs() / "bad.pdf", "not a pdf");
  auto first = run(rt.client());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->chunks_added, 4u);
  EXPECT_EQ(first->embed_failures, 1u);
  ASSERT_EQ(first->file_errors.size(), 1u);
  EXPECT_EQ(first->file_errors[0].rel_path, "bad.pdf");
  ASSERT_EQ(events.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].doc_index, i + 1);
    EXPECT_EQ(events[i].doc_count, 3u);
  }

  int embeds = rt.embeds;
  auto second = run(rt.client());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(rt.embeds, embeds);
  EXPECT_EQ(second->docs_changed, 0u);
  EXPECT_EQ(second->chunks_added + second->chunks_removed + second->docs_removed, 0u);
  EXPECT_EQ(second->embed_failures, 1u);  // the unreadable file is tried again

  testing::spit(docs() / "a.txt", "");
  fs::remove(docs() / "b.txt");
  auto third = run(rt.client());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->docs_changed, 1u);
  EXPECT_EQ(third->docs_removed, 1u);
  EXPECT_EQ(third->chunks_removed, 4u);
  EXPECT_TRUE(chunk_ids().empty());
  expect_consistent();
}

TEST(Scan, DocKeysAreTheRawBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b.txt", "a/b.txt"},                       // what stores already hold
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"a\\b.txt", "a\\\\b.txt"},
      {"caf\xE9.txt", "caf\\xE9.txt"},
      {"caf\xE8.txt", "caf\\xE8.txt"},
      {"caf\\xE9.txt", "caf\\\\xE9.txt"},           // a name spelling the escape itself
      {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},          // a cut-off character
  };
  std::set<std::string> keys;
  for (const auto& [raw, key] : cases) {
    EXPECT_EQ(scan::doc_key(raw), key) << raw;
    keys.insert(scan::doc_key(raw));
  }
  EXPECT_EQ(keys.size(), std::size(cases));
}

// Each file is its own document, also when its shown name is the same as
// another's: names differing only in bytes that are not UTF-8, or a name
// holding a backslash beside the folder it seems to name. Files are opened
// by their own bytes, and a second run over the unchanged folder changes
// nothing.
TEST_F(Reindex, EveryFileIsItsOwnDocument) {
  EmbedRuntime rt;
  const std::vector<std::string> names = {"caf\xE9.txt", "caf\xE8.txt", "a/b.txt", "a\\b.txt", "sub/plain.txt"};
  for (size_t i = 0; i < names.size(); ++i) testing::spit(docs() / names[i], std::string(100 + i, 'x'));
  // A store written before: the two names that are not UTF-8 were kept as
  // one document under their shown name.
  {
    auto db = store::open_corpus_db(db_path().string(), 4);
    DocScanEntry old{crypto::sha256_hex("caf\uFFFD.txt"), "caf\uFFFD.txt", 100, "h", true};
    ASSERT_TRUE(store::upsert_doc(*db, old, "t").has_value());
    auto tx = sql::Tx::begin(*db);
    store::ChunkRow row{old.doc_id + "_0", old.doc_id, old.rel_path, 0, "old", 0, 3, "t"};
    ASSERT_TRUE(store::insert_chunk_with_tx(*db, row, {1, 1, 1, 1}).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  auto s = run(rt.client());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_TRUE(s->file_errors.empty()) << s->file_errors[0].reason;
  EXPECT_EQ(s->docs_removed, 1u);
  EXPECT_EQ(s->docs_changed, names.size());
  EXPECT_EQ(count_rows("docs"), static_cast<int64_t>(names.size()));
  expect_consistent();

  auto db = store::open_corpus_db(db_path().string(), 4);
  auto scanned = scan::scan_docs(docs(), *db).value();
  ASSERT_EQ(scanned.size(), names.size());
  std::set<std::string> ids, shown;
  for (const auto& e : scanned) {
    EXPECT_TRUE(e.indexed) << e.rel_path;
    ids.insert(e.doc_id);
    shown.insert(e.rel_path);
  }
  EXPECT_EQ(ids.size(), names.size());
  EXPECT_TRUE(shown.count("caf\uFFFD.txt"));  // both show the same name
  EXPECT_TRUE(shown.count("a\\b.txt"));
  // A name that is UTF-8 keeps the identity it always had.
  EXPECT_TRUE(ids.count(crypto::sha256_hex("sub/plain.txt")));
  EXPECT_TRUE(ids.count(crypto::sha256_hex("a/b.txt")));

  int embeds = rt.embeds;
  auto again = run(rt.client());
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->docs_changed, 0u);
  EXPECT_EQ(rt.embeds, embeds);
}

// A documents folder that is not there (deleted, or a link to a drive that
// is not plugged in) is not an empty one: the run ends naming the path and
// the index stays whole. Only files gone from a folder that was read are
// removed; neither blames the database.
TEST_F(Reindex, AMissingFolderIsNotAnEmptyOne) {
  EmbedRuntime rt;
  testing::spit(docs() / "a.txt", std::string(1100, 'a'));
  testing::spit(docs() / "b.txt", "bee");
  ASSERT_TRUE(run(rt.client()).has_value());
  const fs::path away = dir.path() / "away";
  fs::rename(docs(), away);
  const std::string unreadable = "docs_unreadable: Cannot read the corpus documents: Failed to read " + docs().string();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {"missing", [] {}, unreadable + ": No such file or directory (os error 2)"},
      {"dangling link", [&] { fs::create_directory_symlink(dir.path() / "unplugged" / "docs", docs()); },
       unreadable + " (a link to " + (dir.path() / "unplugged" / "docs").string() +
           "): No such file or directory (os error 2)"},
      {"a file", [&] { testing::spit(docs(), "a file where the folder belongs"); },
       unreadable + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    c.make();
    int embeds = rt.embeds;
    auto r = run(rt.client());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    EXPECT_EQ(rt.embeds, embeds) << c.name;
    EXPECT_EQ(count_rows("docs"), 2) << c.name;
    EXPECT_EQ(chunk_ids().size(), 3u) << c.name;
    std::error_code ec;
    fs::remove(docs(), ec);
  }
  fs::rename(away, docs());
  fs::remove(docs() / "b.txt");
  auto back = run(rt.client());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->docs_removed, 1u);
  EXPECT_EQ(back->chunks_removed, 1u);
  EXPECT_EQ(back->docs_changed, 0u);
  EXPECT_EQ(chunk_ids().size(), 2u);
}

// What cannot be read now inside the documents folder (a link whose target
// is gone, to a folder or to a file, a file or folder whose mode lets nobody
// read it) keeps what the store holds for it and is named with its reason;
// everything else is indexed, and once it can be read again it is indexed as
// usual.
TEST_F(Reindex, GoesOnPastWhatCannotBeReadNow) {
  const fs::path away = dir.path() / "away";
  const std::string gone = ": No such file or directory (os error 2)";
  const std::string denied = "Permission denied (os error 13)";
  struct Case {
    const char* name;
    std::function<void()> before;  // indexed in the first run
    std::function<void()> break_it;
    std::function<void()> mend;
    std::set<std::string> kept;  // still in the store after the broken run
    uint32_t removed;
    std::vector<std::pair<std::string, std::string>> errors;
  } cases[] = {
      {"a folder link whose target is gone",
       [&] {
         testing::spit(away / "sub" / "a.txt", "alpha");
         testing::spit(away / "sub" / "deep" / "b.txt", "beta");
         fs::create_directory_symlink(away / "sub", docs() / "sub");
       },
       [&] { fs::rename(away / "sub", away / "sub.off"); },
       [&] { fs::rename(away / "sub.off", away / "sub"); }, {"sub/a.txt", "sub/deep/b.txt", "plain.txt"}, 0,
       {{"sub", "Could not read (a link to " + (away / "sub").string() + ")" + gone}}},
      {"a file link whose target is gone",
       [&] {
         testing::spit(away / "f.txt", "far");
         fs::create_symlink(away / "f.txt", docs() / "f.txt");
       },
       [&] { fs::rename(away / "f.txt", away / "f.off"); }, [&] { fs::rename(away / "f.off", away / "f.txt"); },
       {"f.txt", "plain.txt"}, 0, {{"f.txt", "Could not read (a link to " + (away / "f.txt").string() + ")" + gone}}},
      {"a dangling link to a file never indexed", [] {},
       [&] { fs::create_symlink(away / "nowhere.txt", docs() / "x.txt"); },
       [&] { testing::spit(away / "nowhere.txt", "here now"); }, {"plain.txt"}, 0,
       {{"x.txt", "Could not read (a link to " + (away / "nowhere.txt").string() + ")" + gone}}},
      // Only what lies below the link's own name is kept.
      {"a dangling link whose name begins a removed folder's",
       [&] { testing::spit(docs() / "subway" / "s.txt", "a folder whose name begins with the link's"); },
       [&] {
         fs::remove_all(docs() / "subway");
         fs::create_directory_symlink(away / "none", docs() / "sub");
       },
       [&] { fs::remove(docs() / "sub"); }, {"plain.txt"}, 1,
       {{"sub", "Could not read (a link to " + (away / "none").string() + ")" + gone}}},
      // Found, but its mode lets nobody read it (the run is made without
      // root's rights over modes).
      {"a file it may not read", [&] { testing::spit(docs() / "locked.txt", "locked"); },
       [&] { fs::permissions(docs() / "locked.txt", fs::perms::none); },
       [&] { fs::permissions(docs() / "locked.txt", fs::perms::owner_read | fs::perms::owner_write); },
       {"locked.txt", "plain.txt"}, 0, {{"locked.txt", "Could not read file: " + denied}}},
      {"a folder it may not list", [&] { testing::spit(docs() / "closed" / "c.txt", "closed"); },
       [&] { fs::permissions(docs() / "closed", fs::perms::none); },
       [&] { fs::permissions(docs() / "closed", fs::perms::owner_all); }, {"closed/c.txt", "plain.txt"}, 0,
       {{"closed", "Could not read folder: " + denied}}},
  };
  for (const auto& c : cases) {
    EmbedRuntime rt;
    std::error_code ec;
    fs::remove_all(docs(), ec);
    fs::remove_all(away, ec);
    fs::remove(db_path(), ec);
    testing::spit(docs() / "plain.txt", "plain");
    c.before();
    auto first = run(rt.client());
    ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error().text();
    ASSERT_TRUE(first->file_errors.empty()) << c.name << ": " << first->file_errors[0].reason;

    c.break_it();
    testing::spit(docs() / "new.txt", "indexed all the same");
    std::optional<std::expected<ReindexSummary, ReindexError>> ran;
    testing::without_root_file_rights([&] { ran = run(rt.client()); });
    ASSERT_TRUE(ran) << c.name;
    auto& broken = *ran;
    ASSERT_TRUE(broken.has_value()) << c.name << ": " << broken.error().text();
    EXPECT_EQ(broken->docs_removed, c.removed) << c.name;
    std::vector<std::pair<std::string, std::string>> errors;
    for (const auto& e : broken->file_errors) errors.emplace_back(e.rel_path, e.reason);
    EXPECT_EQ(errors, c.errors) << c.name;
    auto db = store::open_corpus_db(db_path().string(), 4);
    std::set<std::string> stored;
    auto q = db->prepare("SELECT rel_path FROM docs");
    while (q->step().value()) stored.insert(q->text(0));
    std::set<std::string> expected = c.kept;
    expected.insert("new.txt");
    EXPECT_EQ(stored, expected) << c.name;
    expect_consistent();

    c.mend();
    auto mended = run(rt.client());
    ASSERT_TRUE(mended.has_value()) << c.name << ": " << mended.error().text();
    EXPECT_TRUE(mended->file_errors.empty()) << c.name;
  }
}

TEST_F(Reindex, RuntimeFailuresEndTheRun) {
  testing::spit(docs() / "a.txt", "one");
  testing::spit(docs() / "b.txt", "two");
  auto down = run({testing::unused_port(), {}});
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().kind, ReindexError::Kind::OllamaUnreachable);
  EXPECT_FALSE(fs::exists(db_path()));  // the store is not opened

  EmbedRuntime rt;
  rt.plan = [](int n) { return n == 1 ? std::optional(Script::http(404, "")) : std::nullopt; };
  auto missing = run(rt.client());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "embed_model_not_pulled: Embedding model 'm' is not pulled. Run `ollama pull m` and try again.");
  EXPECT_EQ(chunk_ids().size(), 1u);  // the document before it stays indexed
  expect_consistent();
}

// Runs that fail part-way keep the documents they finished: after each run,
// failed or not, the counts it reports and the corpus's meta keeps are what
// the store holds, never a sum of the runs' own figures; the rest of the
// meta stays as the interface wrote it.
TEST(ReindexCounts, AreTheStoresAfterEveryRunFailedOrNot) {
  need_vec0();
  testing::FakeApp f;
  const std::string id = "harbour_docs_01";
  const std::string meta = R"({"id":"harbour_docs_01","title":"Harbour","embedModel":"m","embedDim":4,"docCount":0,"chunkCount":0})";
  ASSERT_TRUE(corpora::create(f.app(), id, meta));
  const fs::path dir = f.data_dir() / "corpora" / id;
  testing::spit(dir / "docs" / "a.txt", "one");                    // 1 chunk
  testing::spit(dir / "docs" / "b.txt", std::string(1100, 'b'));   // 2 chunks, one batch
  testing::spit(dir / "docs" / "c.txt", std::string(1600, 'c'));   // 3 chunks, one batch
  EmbedRuntime rt;
  const auto stored = [&] {
    auto db = store::open_corpus_db((dir / "corpus.db").string(), 4);
    return std::pair{count(*db, "docs"), count(*db, "chunks")};
  };
  const auto kept = [&] {
    Json m = Json::parse(testing::slurp(dir / "meta.json"));
    EXPECT_EQ(m["title"], "Harbour");
    return std::pair{m["docCount"].get<int64_t>(), m["chunkCount"].get<int64_t>()};
  };
  // Each failed run does the first document it comes to and fails at the
  // next; the last run does the rest.
  for (int64_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const int first = rt.embeds;
    const bool fails = run < 3;
    rt.plan = [first, fails](int k) {
      return fails && k == first + 1 ? std::optional(Script::http(500, "boom", "text/plain")) : std::nullopt;
    };
    auto s = corpora::reindex(f.app(), id, nullptr, rt.client());
    EXPECT_EQ(s.has_value(), !fails);
    EXPECT_EQ(stored().first, run);
    EXPECT_EQ(kept(), stored());
    if (s) {
      EXPECT_EQ((std::pair<int64_t, int64_t>{s->store.docs, s->store.chunks}), stored());
    }
  }
  EXPECT_EQ(stored(), (std::pair<int64_t, int64_t>{3, 6}));
}

TEST_F(Reindex, RunsOnOneCorpusNeverOverlap) {
  testing::spit(docs() / "a.txt", "one");
  EmbedRuntime rt;
  rt.plan = [](int) { return std::optional(Script().hold()); };
  std::atomic<bool> stop{false};
  embed::Client held{rt.server.port(), [&] { return stop.load(); }};
  auto first = std::async(std::launch::async, [&] {
    return ingest::reindex(docs(), db_path(), 4, "m", nullptr, held);
  });
  ASSERT_TRUE(rt.server.wait_for_requests(2));  // preflight and the held embed
  auto second = ingest::reindex(docs(), db_path(), 4, "m", nullptr, rt.client());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "reindex_already_running: A re-index of this corpus is already running.");
  stop = true;
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto ended = first.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().text(),
            "rag_db_error: Database error during reindex: embedding request aborted: the application is shutting down");
  rt.plan = [](int) { return std::nullopt; };
  EXPECT_TRUE(ingest::reindex(docs(), db_path(), 4, "m", nullptr, rt.client()).has_value());
  // A run in another process holds the corpus through the lock file beside
  // the store, as this holder does; it is told the same.
  {
    auto other = fsx::FileLock::acquire(dir.path() / "reindex.lock");
    ASSERT_TRUE(other.has_value()) << other.error();
    auto refused = ingest::reindex(docs(), db_path(), 4, "m", nullptr, rt.client());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ReindexError::Kind::AlreadyRunning);
  }
  EXPECT_TRUE(ingest::reindex(docs(), db_path(), 4, "m", nullptr, rt.client()).has_value());
}

TEST(Search, NearestFirstAndDimensionChecked) {
  need_vec0();
  TempDir dir;
  fs::path path = dir.path() / "corpus.db";
  {
    auto db = store::open_corpus_db(path.string(), 2);
    auto tx = sql::Tx::begin(*db);
    std::vector<std::pair<std::string, std::vector<float>>> rows = {{"far", {5, 5}}, {"near", {1, 0}}, {"mid", {2, 2}}};
    for (size_t i = 0; i < rows.size(); ++i) {
      store::ChunkRow row{rows[i].first, "d", "p.txt", static_cast<int64_t>(i), "text " + rows[i].first, 0,
                          (int64_t(1) << 32) + 7, "t"};
      ASSERT_TRUE(store::insert_chunk_with_tx(*db, row, rows[i].second).has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
  auto hits = search::nearest(path, 2, {0, 0}, 2);
  ASSERT_TRUE(hits.has_value()) << hits.error().text();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].chunk_id, "near");
  EXPECT_EQ((*hits)[0].distance, 1.0f);
  EXPECT_EQ((*hits)[0].char_end, 7u);  // low 32 bits
  EXPECT_EQ((*hits)[1].chunk_id, "mid");
  EXPECT_EQ(search::nearest(path, 2, {0, 0}, 50)->size(), 3u);
  EXPECT_EQ(search::clamp_top_k(0), 1u);
  EXPECT_EQ(search::clamp_top_k(5), 5u);
  EXPECT_EQ(search::clamp_top_k(1000), 50u);

  FakeRuntimeServer rt({{"POST /api/embed", Script::http(200, R"({"embeddings":[[1,2,3]]})")}});
  auto wrong = search::query_corpus(path, "m", "q", 2, 5, {rt.port(), {}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "rag_db_error: Database error during reindex: query embedding dim mismatch: got 3 expected 2");
  EXPECT_EQ(Json::parse(rt.requests()[0].body)["input"][0], "search_query: q");
  // A store that was never made answers nothing once the embedding succeeds.
  FakeRuntimeServer rt2({{"POST /api/embed", Script::http(200, R"({"embeddings":[[1,2]]})")}});
  EXPECT_TRUE(search::query_corpus(dir.path() / "new.db", "m", "", 2, 5, {rt2.port(), {}}).value().empty());
}

}  // namespace
}  // namespace zv::services::rag_engine
