#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "lib/vector_extension.h"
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

  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());
  EXPECT_TRUE(fs::is_directory(corpora() / kId / "docs"));
  EXPECT_TRUE(fs::exists(corpora() / kId / "corpus.db"));
  // The meta is kept byte for byte.
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array({args({{"id", kId}, {"metaRaw", kMeta}})}));
  expect_err(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})), "corpus_already_exists");

  ASSERT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", "not json"}})).has_value());
  auto scan = f.call("rag_scan_docs", args({{"id", kId}}));
  ASSERT_FALSE(scan.has_value());
  EXPECT_EQ(scan.error().get<std::string>().rfind("invalid_meta_json: ", 0), 0u);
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

TEST_F(RagCommands, MetaErrors) {
  struct Case {
    std::string meta, text;
  } cases[] = {
      {"{}", "invalid_meta_json: missing embedDim"},
      {R"({"embedDim": 768.0})", "invalid_meta_json: missing embedDim"},
      {R"({"embedDim": "768"})", "invalid_meta_json: missing embedDim"},
      {R"({"embedDim": -1})", "invalid_meta_json: missing embedDim"},
      {R"({"embedDim": 4294967296})", "invalid_meta_json: missing embedDim"},
      {R"({"inner": {"embedDim": 3}})", "invalid_meta_json: missing embedDim"},
      {"[3]", "invalid_meta_json: missing embedDim"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "meta_case_" + std::to_string(n++) + "_xx";
    expect_err(f.call("rag_create_corpus", args({{"id", id}, {"metaRaw", c.meta}})), c.text);
    // What was made before the meta check stays: the folder, not listed.
    EXPECT_TRUE(fs::is_directory(corpora() / id / "docs"));
    expect_err(f.call("rag_create_corpus", args({{"id", id}, {"metaRaw", kMeta}})), "corpus_already_exists");
    expect_err(f.call("rag_update_meta", args({{"id", id}, {"metaRaw", kMeta}})), "corpus_not_found");
    ASSERT_TRUE(f.call("rag_delete_corpus", args({{"id", id}})).has_value());
  }
  auto bad = f.call("rag_create_corpus", args({{"id", "meta_not_json_x"}, {"metaRaw", "{} x"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().get<std::string>().rfind("invalid_meta_json: ", 0), 0u);
  auto deep = f.call("rag_create_corpus", args({{"id", "meta_deep_xxxx"}, {"metaRaw", std::string(100000, '[')}}));
  EXPECT_EQ(deep.error(), Json("invalid_meta_json: recursion limit exceeded"));

  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", "no_model_here"}, {"metaRaw", R"({"embedDim":2})"}})));
  expect_err(f.call("rag_query", args({{"id", "no_model_here"}, {"queryText", "q"}, {"topK", 5}})),
             "invalid_meta_json: missing embedModel");
  expect_err(f.call("rag_reindex", args({{"id", "no_model_here"}})), "invalid_meta_json: missing embedModel");
  auto negative = f.call("rag_query", args({{"id", "no_model_here"}, {"queryText", "q"}, {"topK", -1}}));
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().get<std::string>().rfind("invalid args `topK` for command `rag_query`: ", 0), 0u);
  expect_err(f.call("rag_query", args({{"id", "never_created_x"}, {"queryText", "q"}, {"topK", 5}})),
             "Failed to read meta: No such file or directory (os error 2)");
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
  EXPECT_EQ(f.call("rag_list_corpora").value(), Json::array({args({{"id", "linked_corpus"}, {"metaRaw", kMeta}})}));
  expect_err(f.call("rag_create_corpus", args({{"id", "dangling_link"}, {"metaRaw", kMeta}})), "corpus_already_exists");
}

// Vectors stored at one width cannot be searched at another, so the meta
// may change embedDim only while the corpus holds no chunk; an empty vector
// table then takes the new width.
TEST_F(RagCommands, EmbedDimChangesOnlyWhileEmpty) {
  ASSERT_TRUE(f.call("rag_create_corpus", args({{"id", kId}, {"metaRaw", kMeta}})).has_value());
  const std::string four = R"({"embedDim": 4, "embedModel": "nomic-embed-text"})";
  const std::string db_path = (corpora() / kId / "corpus.db").string();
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
  expect_err(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", kMeta}})),
             "Failed to update corpus meta: embedDim cannot change from 4 to 3 while the corpus holds indexed text; "
             "create a new corpus for the new model");
  EXPECT_EQ(testing::slurp(corpora() / kId / "meta.json"), four);
  // Other keys, the same width, or a meta without a readable width pass.
  ASSERT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", R"({"embedDim": 4, "embedModel": "m", "x": 1})"}})));
  ASSERT_TRUE(f.call("rag_update_meta", args({{"id", kId}, {"metaRaw", "not json"}})));
}

}  // namespace
}  // namespace zv
