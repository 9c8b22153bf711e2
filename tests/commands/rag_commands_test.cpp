#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/file_lock.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "app/vector_extension.h"
#include "services/rag_engine/store.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

constexpr const char* kId = "harbour_docs_01";
const std::string kMeta = R"({ "embedDim": 3,  "embedModel": "nomic-embed-text", "label": "Harbour" })";

Json args(std::initializer_list<std::pair<const std::string, Json>> kv) {
  Json j = Json::object();
  for (const auto& [k, v] : kv) j[k] = v;
  return j;
}

void expect_err(const CmdResult& r, const std::string& text) {
  ASSERT_FALSE(r.has_value()) << dump_compact(*r);
  EXPECT_EQ(r.error(), Json(text));
}

class RagCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(register_vector_extension().has_value()); }
  fs::path corpora() const { return f.data_dir() / "corpora"; }
  // A corpus as the list shows it: its meta as written, and the folder its
  // documents go in.
  Json listed(const std::string& id) const {
    return args({{"id", id}, {"metaRaw", kMeta}, {"docsPath", (corpora() / id / "docs").string()}});
  }
  FakeApp f;
};

TEST_F(RagCommands, HostileIdsTouchNoFile) {
  struct Case {
    std::string id, text;
  } cases[] = {
      {"abcdefghijk", "invalid_corpus_id: length 11 out of range"},
      {std::string(49, 'a'), "invalid_corpus_id: length 49 out of range"},
      {"", "invalid_corpus_id: length 0 out of range"},
      {"../x_abcdefghij", "invalid_corpus_id: invalid characters"},
      {"Harbour_docs_01", "invalid_corpus_id: invalid characters"},
      {"harbour-docs-01", "invalid_corpus_id: invalid characters"},
      {"caf\xC3\xA9_abcdefghi", "invalid_corpus_id: invalid characters"},  // 12 characters, 13 bytes
      {std::string("harbour_docs\0x", 14), "invalid_corpus_id: invalid characters"},
  };
  for (const auto& c : cases) {
    Json id(c.id);
    expect_err(f.call("rag_create_corpus", args({{"id", id}, {"metaRaw", kMeta}})), c.text);
    expect_err(f.call("rag_update_meta", args({{"id", id}, {"metaRaw", kMeta}})), c.text);
    expect_err(f.call("rag_delete_corpus", args({{"id", id}})), c.text);
    expect_err(f.call("rag_reveal_in_explorer", args({{"id", id}})), c.text);
    expect_err(f.call("rag_scan_docs", args({{"id", id}})), c.text);
    expect_err(f.call("rag_reindex", args({{"id", id}})), c.text);
    expect_err(f.call("rag_query", args({{"id", id}, {"queryText", "q"}, {"topK", 5}})), c.text);
  }
  EXPECT_FALSE(fs::exists(f.data_dir()));
}

TEST_F(RagCommands, CorpusLifecycle) {
  auto root = f.call("rag_init_dir");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, Json(corpora().string()));
  EXPECT_EQ(f.call("rag_init_dir").value(), *root);
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array());

  // What another create of the id is building (or a killed one left) is
  // never listed and does not hold the id.
  const std::string building = std::string(kId) + ".tmp-999999-0";
  testing::spit(corpora() / building / "corpus.db", "");
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array());
  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());
  EXPECT_TRUE(fs::is_directory(corpora() / kId / "docs"));
  EXPECT_TRUE(fs::exists(corpora() / kId / "corpus.db"));
  // The meta is kept byte for byte.
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array({listed(kId)}));
  // What this create was built in took the corpus's name.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(corpora())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{kId, building}));
  expect_err(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})), "corpus_already_exists");

  ASSERT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());

  testing::spit(corpora() / kId / "docs" / "sub" / "a.txt", "hello");
  auto listed = f.call("rag_scan_docs", args({{"id", kId}}));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const Json& e = (*listed)[0];
  std::vector<std::string> keys;
  for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"docId", "relPath", "bytes", "contentHash", "indexed"}));
  EXPECT_EQ(e["relPath"], "sub/a.txt");
  EXPECT_EQ(e["bytes"], 5);
  EXPECT_EQ(e["indexed"], false);

  fs::remove_all(corpora() / kId / "docs");
  expect_err(f.call("rag_reveal_in_explorer", args({{"id", kId}})), "corpus_not_found");
  ASSERT_TRUE(f.call("rag_delete_corpus", args({{"id", kId}})).has_value());
  EXPECT_FALSE(fs::exists(corpora() / kId));
  expect_err(f.call("rag_delete_corpus", args({{"id", kId}})), "corpus_not_found");
  expect_err(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", kMeta}})), "corpus_not_found");
  expect_err(f.call("rag_scan_docs", args({{"id", kId}})), "Failed to read meta: No such file or directory (os error 2)");
}

struct MetaCase {
  std::string meta, text;
};

// Metas no corpus may be created or updated with, and why.
std::vector<MetaCase> refused_metas() {
  const std::string dim_rule = "invalid_meta_json: embedDim must be a whole number from 1 to 8192";
  auto dim_meta = [](const std::string& dim) {
    return R"({"embedDim": )" + dim + R"(, "embedModel": "nomic-embed-text"})";
  };
  return {
      {"{}", "invalid_meta_json: missing embedDim"},
      {R"({"embedModel": "nomic-embed-text"})", "invalid_meta_json: missing embedDim"},
      {R"({"inner": {"embedDim": 3}, "embedModel": "m"})", "invalid_meta_json: missing embedDim"},
      // A value of the wrong kind is not a missing one.
      {dim_meta("\"16\""), dim_rule},
      {dim_meta("4.0"), dim_rule},
      {dim_meta("8.5"), dim_rule},
      {dim_meta("1e1"), dim_rule},
      {dim_meta("[]"), dim_rule},
      {dim_meta("null"), dim_rule},
      {dim_meta("true"), dim_rule},
      {dim_meta("-8"), dim_rule},
      {dim_meta("-0"), dim_rule},
      {dim_meta("0"), dim_rule},
      {dim_meta("8193"), dim_rule},
      {dim_meta("4294967296"), dim_rule},
      {dim_meta("18446744073709551616"), dim_rule},
      {R"({"embedDim": 4})", "invalid_meta_json: missing embedModel"},
      {R"({"embedDim": 4, "embedModel": 7})", "invalid_meta_json: embedModel must be a string"},
      {R"({"embedDim": 4, "embedModel": {"name": "m"}})", "invalid_meta_json: embedModel must be a string"},
      {R"({"embedDim": 4, "embedModel": ""})", "invalid_meta_json: embedModel is empty"},
      {R"({"embedDim": 4, "embedModel": " "})", "invalid_meta_json: embedModel is empty"},
      {"[4]", "invalid_meta_json: the meta is not a JSON object"},
      {"\"text\"", "invalid_meta_json: the meta is not a JSON object"},
      {std::string(100000, '['), "invalid_meta_json: recursion limit exceeded"},
      {"{\"embedDim\": 4, \"embedModel\": \"caf\xE9\"}", "invalid_meta_json: stream did not contain valid UTF-8"},
  };
}

// A create either makes the whole corpus or leaves nothing: a refused meta
// leaves no folder to block the id, so the same id is free for a valid one.
TEST_F(RagCommands, CreateRefusesAnInvalidMetaAndLeavesNothing) {
  std::vector<MetaCase> cases = refused_metas();
  cases.push_back({"{} x", ""});
  cases.push_back({"not json", ""});
  for (const auto& c : cases) {
    auto r = f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", c.meta}}));
    ASSERT_FALSE(r.has_value()) << c.meta;
    if (c.text.empty()) {
      EXPECT_EQ(r.error().get<std::string>().rfind("invalid_meta_json: ", 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), Json(c.text)) << c.meta.substr(0, 80);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(corpora() / kId))) << c.meta.substr(0, 80);
  }
  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array({listed(kId)}));
  // The id is checked before the meta, and an existing corpus before both.
  expect_err(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", "{}"}})), "corpus_already_exists");
  expect_err(f.call("rag_create_corpus", args({{"id", "short"}, {"metaRaw", "{}"}})),
             "invalid_corpus_id: length 5 out of range");
}

// A meta stored by an older build, which took any text, is read under the
// same rules before a run: the run answers why, before it starts.
TEST_F(RagCommands, RunsReadTheStoredMetaUnderTheSameRules) {
  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})));
  struct Case {
    std::string meta, text;
  } cases[] = {
      {R"({"embedDim":2})", "invalid_meta_json: missing embedModel"},
      {R"({"embedDim":0,"embedModel":"m"})", "invalid_meta_json: embedDim must be a whole number from 1 to 8192"},
      {R"({"embedDim":"2","embedModel":"m"})", "invalid_meta_json: embedDim must be a whole number from 1 to 8192"},
  };
  for (const auto& c : cases) {
    testing::spit(corpora() / kId / "meta.json", c.meta);
    expect_err(f.call("rag_query", args({{"id", kId}, {"queryText", "q"}, {"topK", 5}})), c.text);
    expect_err(f.call("rag_reindex", args({{"id", kId}})), c.text);
  }
  auto negative = f.call("rag_query", args({{"id", kId}, {"queryText", "q"}, {"topK", -1}}));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().get<std::string>().rfind("invalid args `topK` for command `rag_query`: ", 0), 0u);
  expect_err(f.call("rag_query", args({{"id", "never_created_x"}, {"queryText", "q"}, {"topK", 5}})),
             "Failed to read meta: No such file or directory (os error 2)");
}

// What a create killed by an older build left at an id (no meta, an empty
// docs folder, the store, the meta's temporary) does not hold the id; a
// folder with anything more in it does, and stays as it is.
TEST_F(RagCommands, ACreateTakesTheIdBackFromWhatAKilledCreateLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the id's folder; a name ending in '/' is a folder
    bool created;
  } cases[] = {
      {"the store and an empty docs folder", {"corpus.db", "corpus.db-journal", "docs/"}, true},
      {"and the meta's temporary", {"corpus.db", "docs/", "meta.json.tmp-4242-0"}, true},
      {"an empty folder", {}, true},
      {"a document in docs", {"corpus.db", "docs/", "docs/mine.txt"}, false},
      {"a meta", {"corpus.db", "docs/", "meta.json"}, false},
      {"another file", {"corpus.db", "docs/", "notes.txt"}, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(corpora(), ec);
    const fs::path dir = corpora() / kId;
    fs::create_directories(dir);
    for (const auto& file : c.files) {
      if (file.ends_with('/')) fs::create_directories(dir / file);
      else testing::spit(dir / file, "x");
    }
    auto made = f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}}));
    if (c.created) {
      ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error();
      EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array({listed(kId)})) << c.name;
      EXPECT_FALSE(fs::exists(dir / "corpus.db-journal")) << c.name;
    } else {
      expect_err(made, "corpus_already_exists");
      for (const auto& file : c.files) EXPECT_TRUE(fs::exists(dir / file)) << c.name << ": " << file;
    }
  }
}

TEST_F(RagCommands, DeleteRefusesWhatIsNotADirectory) {
  fs::create_directories(corpora());
  testing::spit(corpora() / "plain_file_xx", "keep me");
  fs::create_directories(f.root() / "elsewhere");
  testing::spit(f.root() / "elsewhere" / "precious.txt", "keep me too");
  fs::create_directory_symlink(f.root() / "elsewhere", corpora() / "linked_corpus");
  fs::create_symlink(f.root() / "nothing", corpora() / "dangling_link");
  struct Case {
    const char* id;
    const char* text;
  } cases[] = {
      {"plain_file_xx", "Failed to delete corpus: Not a directory (os error 20)"},
      {"linked_corpus", "corpus_not_found"},
      {"dangling_link", "corpus_not_found"},
  };
  for (const auto& c : cases) {
    expect_err(f.call("rag_delete_corpus", args({{"id", c.id}})), c.text);
    EXPECT_TRUE(fs::exists(fs::symlink_status(corpora() / c.id))) << c.id;
  }
  EXPECT_TRUE(fs::exists(f.root() / "elsewhere" / "precious.txt"));
  // A link to a corpus folder still lists as a corpus.
  testing::spit(f.root() / "elsewhere" / "meta.json", kMeta);
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array({listed("linked_corpus")}));
  expect_err(f.call("rag_create_corpus", args({{"id", "dangling_link"}, {"metaRaw", kMeta}})), "corpus_already_exists");
}

// A meta is stored only when it is valid as a whole, and one that would
// strand the stored vectors (another width or another model) is refused
// while the corpus holds indexed text. A refused update leaves the stored
// meta as it was, so every later run and query still reads it.
TEST_F(RagCommands, UpdateMetaValidatesTheWhole) {
  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());
  const std::string four = R"({"embedDim": 4, "embedModel": "nomic-embed-text"})";
  const std::string db_path = (corpora() / kId / "corpus.db").string();
  // While the corpus is empty the width may change; the empty vector table
  // takes the new one.
  ASSERT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", four}})).has_value());
  {
    auto db = services::rag_engine::store::open_corpus_db(db_path, 4);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(services::rag_engine::store::vector_shape(*db)->width, 4u);
    auto tx = services::rag_engine::sql::Tx::begin(*db);
    services::rag_engine::store::ChunkRow row{"d_0", "d", "a.txt", 0, "text", 0, 4, "t"};
    ASSERT_TRUE(services::rag_engine::store::insert_chunk_with_tx(*db, row, {1, 2, 3, 4}).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  std::vector<MetaCase> refused = refused_metas();
  refused.push_back({R"({"embedDim": 16, "embedModel": "nomic-embed-text"})",
                     "Failed to update corpus meta: embedDim cannot change from 4 to 16 while the corpus holds indexed "
                     "text; create a new corpus for the new model"});
  refused.push_back({R"({"embedDim": 4, "embedModel": "other-model"})",
                     "Failed to update corpus meta: embedModel cannot change from nomic-embed-text to other-model while "
                     "the corpus holds indexed text; create a new corpus for the new model"});
  for (const auto& c : refused) {
    expect_err(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", c.meta}})), c.text);
    EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), four) << c.meta.substr(0, 80);
  }
  auto bad = f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", "not json"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().get<std::string>().rfind("invalid_meta_json: ", 0), 0u);
  EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), four);
  // Other keys with the same width and model pass, kept byte for byte.
  const std::string renamed = R"({"embedDim": 4, "embedModel": "nomic-embed-text", "title": "Harbour"})";
  ASSERT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", renamed}})));
  EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), renamed);
}

// A run embeds with the model and width it read as it started, to its end,
// even while the store is still empty: while one runs, in this process or
// another, they cannot change; anything else can.
TEST_F(RagCommands, UpdateMetaKeepsTheModelOfARunningReindex) {
  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());
  const auto meta = Json::parse(kMeta);
  auto with = [&](const char* key, Json value) {
    Json m = meta;
    m[key] = std::move(value);
    return m.dump();
  };
  const std::string running = "Failed to update corpus meta: a re-index of this corpus is running with embedModel " +
                              meta["embedModel"].get<std::string>() + " at embedDim " +
                              std::to_string(meta["embedDim"].get<int>()) + "; they cannot change until it ends";
  struct Case {
    std::string meta;
    std::string error;
  };
  const std::vector<Case> cases = {
      {with("embedModel", "other-model"), running},
      {with("embedDim", 4), running},
      {with("title", "Harbour"), ""},
  };
  auto run = fsx::FileLock::acquire(corpora() / kId / "reindex.lock");
  ASSERT_TRUE(run.has_value()) << run.error();
  for (const auto& c : cases) {
    const std::string before = testing::slurp(corpora() / kId / "meta.json");
    auto r = f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", c.meta}}));
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.meta;
      EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), c.meta);
    } else {
      expect_err(r, c.error);
      EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), before) << c.meta;
    }
  }
  { auto let_go = std::move(*run); }
  const std::string other = with("embedModel", "other-model");
  EXPECT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", other}})).has_value()) << "after the run";
  EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), other);
}

}  // namespace
}  // namespace zv
