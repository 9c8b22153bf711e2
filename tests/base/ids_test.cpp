/*
 * Runs tables of ids through the validators of `ids` and pins down both the verdict and the exact
 * error text. Each test hands one rule and its table to `check`, which calls the rule once per
 * row. The rows sit on length bounds and on ids that break two rules at once, so they also fix the
 * order of the tests inside a rule: length comes first. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ids.h"

namespace zv {
namespace {

struct Case {
  std::string id;
  std::string error;  // empty = accepted
};

// Takes the rule as a plain function pointer, so one loop serves validators that share this
// signature. Error texts are compared whole, so rewording a message in a validator fails its table
// here.
void check(Status (*rule)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = rule(c.id);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << "'" << c.id << "' refused: " << r.error();
    } else {
      // ASSERT leaves `check` at once, so `error()` is not read from a result that holds none; the
      // later rows of that table are then skipped. The EXPECT checks let the loop go on.
      ASSERT_FALSE(r.has_value()) << "'" << c.id << "' accepted";
      EXPECT_EQ(r.error(), c.error) << "'" << c.id << "'";
    }
  }
}

// The accepted rows are 12 and 48 bytes long (12 + 36), the refused ones 11 and 49. Length is
// counted in bytes: ten letters and a two-byte letter make 12 and fail only on format. A slash,
// backslash, colon or double dot gives `invalid_id_chars`, while a single dot gives
// `invalid_id_format`.
TEST(Ids, SessionIds) {
  check(&ids::session_id, {
                              {std::string(12, 'a'), ""},
                              {"abc_123_xyz_" + std::string(36, '9'), ""},
                              {std::string(11, 'a'), "invalid_id_length"},
                              {std::string(49, 'a'), "invalid_id_length"},
                              {"", "invalid_id_length"},
                              {std::string(12, 'A'), "invalid_id_format"},
                              {"abcdef-ghijk", "invalid_id_format"},
                              {"abcdef.ghijk", "invalid_id_format"},
                              {"abcdef ghijk", "invalid_id_format"},
                              {"abcdefghij\xc3\xa9", "invalid_id_format"},
                              {"abcdef/ghijk", "invalid_id_chars"},
                              {"abcdef\\ghijk", "invalid_id_chars"},
                              {"abcdef:ghijk", "invalid_id_chars"},
                              {"abcdefghij..", "invalid_id_chars"},
                              {"../" + std::string(60, 'a'), "invalid_id_length"},
                          });
}

// 39 letters and a slash make 40 bytes, so the length error wins over the slash. Unlike session
// ids, a hyphen is accepted here.
TEST(Ids, PersonaIds) {
  check(&ids::persona_id, {
                              {"a", ""},
                              {"my-persona_2", ""},
                              {std::string(32, 'z'), ""},
                              {"", "invalid_id_length"},
                              {std::string(33, 'a'), "invalid_id_length"},
                              {std::string(39, 'a') + "/", "invalid_id_length"},
                              {"a/b", "invalid_id_chars"},
                              {"a\\b", "invalid_id_chars"},
                              {"a..b", "invalid_id_chars"},
                              {"..", "invalid_id_chars"},
                              {"a:b", "invalid_id_chars"},
                              {"Abc", "invalid_id_format"},
                              {"a.b", "invalid_id_format"},
                              {"a b", "invalid_id_format"},
                          });
}

// A slash gets the same message as a capital or a hyphen, and the length error carries the
// measured length.
TEST(Ids, CorpusIds) {
  check(&ids::corpus_id, {
                             {"corpus_00001", ""},
                             {std::string(11, 'a'), "invalid_corpus_id: length 11 out of range"},
                             {std::string(49, 'a'), "invalid_corpus_id: length 49 out of range"},
                             // Bytes are counted: 11 letters and a two-byte letter pass the length test.
                             {std::string(10, 'a') + "\xc3\xa9", "invalid_corpus_id: invalid characters"},
                             {"corpus-00001", "invalid_corpus_id: invalid characters"},
                             {"corpus/00001", "invalid_corpus_id: invalid characters"},
                             {"Corpus_00001", "invalid_corpus_id: invalid characters"},
                         });
}

// The leading space is refused, not trimmed.
TEST(Ids, ModelIds) {
  check(&ids::model_id, {
                            {"ab", ""},
                            {std::string(48, 'a'), ""},
                            {"", "model_id length out of range (2..=48)"},
                            {"a", "model_id length out of range (2..=48)"},
                            {std::string(49, 'a'), "model_id length out of range (2..=48)"},
                            {"a\xc3\xa9", "model_id must match [a-z0-9_]+"},
                            {"Llama", "model_id must match [a-z0-9_]+"},
                            {"llama-3", "model_id must match [a-z0-9_]+"},
                            {" llama", "model_id must match [a-z0-9_]+"},
                        });
}

// A colon and single dots pass here; the 98-byte row shows length tested before the slash.
TEST(Ids, RegistryTags) {
  check(&ids::registry_tag, {
                                {"llama3:8b", ""},
                                {"qwen2.5:0.5b-instruct", ""},
                                {"a-b_c.d:e", ""},
                                {"library/llama3", "registry_tag contains forbidden path runes"},
                                {"a\\b", "registry_tag contains forbidden path runes"},
                                {"a..b", "registry_tag contains forbidden path runes"},
                                {"Llama3", "registry_tag must match [a-z0-9._\\-:]+"},
                                {"llama 3", "registry_tag must match [a-z0-9._\\-:]+"},
                                {std::string(97, 'a') + "/", "registry_tag length out of range (2..=96)"},
                                {"a", "registry_tag length out of range (2..=96)"},
                            });
  // The doubled backslash in the source is one character, which makes 38; a second one in the text
  // would make 39.
  EXPECT_EQ(std::string("registry_tag must match [a-z0-9._\\-:]+").size(), 38u);
}

}  // namespace
}  // namespace zv
