/*
 * Takes rows of the interaction log through their life: checked and appended, read back by tail,
 * by date or by session, and deleted by session. The tests that touch a day file fix the clock at
 * noon of 7 March 2025, so that files written by hand and files the log writes meet under the same
 * name. Files written by hand also hold lines `append` would refuse, which tries the readers apart
 * from the writer. The session read and the deletion must pick the same rows as `row_of_session`.
 * The last two tests go through the command dispatcher, the final one over the audit vault's
 * commands and meta lines.
 */
#include "state/interaction_log.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/vault_clock.h"
#include "state/audit_meta.h"

namespace zv::state::interaction_log {
namespace {

using testing::FakeApp;
using testing::kDayMs;
using testing::kMar7Noon;
using testing::slurp;
using testing::spit;
using testing::VaultClock;
namespace fs = std::filesystem;

// Fifteen characters of lower-case letters, digits and underscores, so it passes
// `safe_session_id`; a value that did not would make each session read and deletion fail before it
// opened a file.
const char* kSession = "session_abc_123";

// `ts` goes in as raw text, not as a number, so a test can ask for "-4", " \t20.9" or even "x",
// which makes the line no JSON. Nothing is escaped, so the id and the content must hold no quotes.
std::string row(const std::string& session, const std::string& ts, const std::string& content = "hi") {
  return R"({"schemaVersion":1,"sessionId":")" + session + R"(","timestampMs":)" + ts + R"(,"content":")" + content +
         R"("})";
}

fs::path today_file(FakeApp& f) { return f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl"; }

// The order of the checks shows in the errors: a row of 1048577 letters x is told its size, not
// that it is no JSON, and "{}\n" is told of its newline, not of its missing time.
TEST(InteractionLog, AppendChecksTheRowAndWritesOneLine) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string not_object = "Interaction log line is not a JSON object, so no reader could read it back: ";
  // The row is three blanks, so the parser meets the end at column 4. The parser's own words are
  // part of the expected error, and a change in them fails the test.
  const std::string ended = "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
                            "unexpected end of input; expected '[', '{', or a literal";
  const std::string undated =
      "Interaction log line has no \"timestampMs\" in whole milliseconds; the readers leave undated rows out";
  // The readers find the time by the key's text. A blank before the colon hides it from them, and
  // a nested key that comes first would give them 1 where the row's own time is 2, so both rows
  // are refused.
  const std::string misplaced =
      "Interaction log line's time is not where the readers look: \"timestampMs\": and its digits, before any "
      "nested key of that name";
  std::string biggest = R"({"timestampMs":1,"content":")";
  // Fills the row to the cap exactly: 28 bytes of opening, 1048546 letters and the 2 closing bytes
  // make 1048576. The cap itself is allowed; the case with one byte more is refused.
  biggest += std::string(1'048'576 - biggest.size() - 2, 'y') + "\"}";
  struct Case {
    std::string row;
    std::string error;
  };
  std::vector<Case> cases = {
      {"", "Interaction log line is empty"},
      {std::string(1'048'577, 'x'), "Interaction log line exceeds 1048576 byte cap (was 1048577 bytes)"},
      {"{\"a\":\"b\rc\"}", "Interaction log line contains raw newline characters"},
      {"{}\n", "Interaction log line contains raw newline characters"},
      // Rows the tail reads would never return: refused with the reason.
      {"   ", not_object + ended},
      {"not json \"timestampMs\":1",
       not_object + "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid "
                    "literal; last read: 'no'"},
      {R"([{"timestampMs":1}])", not_object + "a JSON array, not an object"},
      {R"({"timestampMs":1,"content":"\ud800"})",
       not_object + "invalid text at `content`: a lone surrogate (\\ud800-\\udfff) is not Unicode text"},
      {"{}", undated},
      {R"({"sessionId":"session_abc_123"})", undated},
      {R"({"timestampMs":-4})", undated},
      {R"({"timestampMs":"40"})", undated},
      {R"({"timestampMs":1.5})", undated},
      {R"({"timestampMs":99999999999999999999})", undated},
      {R"({"timestampMs" :5})", misplaced},
      {R"({"model":{"timestampMs":1},"timestampMs":2})", misplaced},
      {R"({"timestampMs":3})", ""},
      {R"({"timestampMs": 4, "sessionId" : "session_abc_123"})", ""},
      {biggest, ""},
  };
  ASSERT_EQ(biggest.size(), 1'048'576u);
  // Grows by the taken rows only, so the comparison with the file at the end also shows that a
  // refused row left no bytes behind.
  std::string expected;
  for (const auto& c : cases) {
    auto st = append(f.app(), c.row);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error();
      expected += c.row + "\n";
    } else {
      ASSERT_FALSE(st.has_value()) << c.row.substr(0, 80);
      EXPECT_EQ(st.error(), c.error) << c.row.substr(0, 80);
    }
  }
  EXPECT_EQ(slurp(today_file(f)), expected);
  // Every row that was taken is read back.
  EXPECT_EQ(read_tail(f.app(), 10, std::nullopt)->size(), 3u);
}

// The order is by time, not by place in the file. Blank lines are passed over, and so are rows
// whose time is negative, a string or too large for the reader.
TEST(InteractionLog, TailReadsNewestFirstWithinCaps) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  std::string text;
  text += row("s_a", "30", "a") + "\n";
  text += row("s_b", "10", "b") + "\n";
  text += "\n   \n";
  text += row("s_c", "20", "c") + "\r\n";
  // Blanks before the digits are skipped and the fraction is dropped, so this row counts as 20 and
  // ties with "c". Read as 20.9 it would come before "c"; here the tie keeps the file's order.
  text += row("s_d", " \t20.9", "d") + "\n";
  text += row("s_e", "-4", "undated") + "\n";
  text += R"({"timestampMs":"40"})" "\n";
  text += R"({"timestampMs":99999999999999999999})" "\n";
  spit(today_file(f), text);
  // Joins the one-letter contents, so that which rows came back and in what order shows in a
  // single string.
  auto contents = [](const Result<std::vector<std::string>>& r) {
    std::string s;
    for (auto& line : *r) s += Json::parse(line)["content"].get<std::string>();
    return s;
  };
  // A limit of 0 is raised to 1 and gives the newest row.
  EXPECT_EQ(contents(read_tail(f.app(), 0, std::nullopt)), "a");
  EXPECT_EQ(contents(read_tail(f.app(), 10, std::nullopt)), "acdb");
  // The bound is exclusive: the row at 30 is left out when reading before 30.
  EXPECT_EQ(contents(read_tail(f.app(), 10, 30)), "cdb");
  EXPECT_EQ(contents(read_tail_for_date(f.app(), "2025-03-07", 2, 21)), "cd");
  // A day without a file is an empty answer, while a date that is not well formed is an error.
  EXPECT_TRUE(read_tail_for_date(f.app(), "2025-03-01", 10, std::nullopt)->empty());
  EXPECT_EQ(read_tail_for_date(f.app(), "2025-02-3x", 10, std::nullopt).error(),
            "Invalid date for cold path: 2025-02-3x");

  std::string many;
  // One row more than a read gives at most: asked for 10000, it returns 5000, from time 5000 down
  // to 1, and the row at 0 falls out.
  for (int i = 0; i < 5001; ++i) many += row("s_x", std::to_string(i)) + "\n";
  spit(today_file(f), many);
  auto rows = read_tail(f.app(), 10000, std::nullopt);
  ASSERT_EQ(rows->size(), 5000u);
  EXPECT_EQ(rows->front(), row("s_x", "5000"));

  // A byte that is not UTF-8 costs its own line and does not make the read fail.
  spit(today_file(f), "\xff\n");
  EXPECT_TRUE(read_tail(f.app(), 1, std::nullopt)->empty());
}

TEST(InteractionLog, SessionIdsAreCheckedBeforeAnyFileAccess) {
  FakeApp f;
  struct Case {
    const char* id;
    const char* error;
  };
  // Eleven and 49 characters are refused, twelve are taken. Two dots in a row count as bad
  // characters, a single dot only as bad format. A null error marks the id that passes.
  for (Case c : std::vector<Case>{{"abcdefghijk", "invalid_id_length"},
                                  {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw", "invalid_id_length"},
                                  {"abcdef/hijkl", "invalid_id_chars"},
                                  {"abcdef..ijkl", "invalid_id_chars"},
                                  {"abcdef:hijkl", "invalid_id_chars"},
                                  {"abcdef\\hijkl", "invalid_id_chars"},
                                  {"abcdef.hijkl", "invalid_id_format"},
                                  {"ABCDEFGHIJKL", "invalid_id_format"},
                                  {"abcdef-hijkl", "invalid_id_format"},
                                  {"abcdef_hij12", nullptr}}) {
    auto st = safe_session_id(c.id);
    if (c.error) {
      EXPECT_EQ(st.error(), c.error) << c.id;
      // The read and the deletion must give the same error as the check itself, so an unfit id is
      // never taken for a session without rows.
      EXPECT_EQ(read_session(f.app(), c.id, std::nullopt).error(), c.error);
      EXPECT_EQ(delete_session(f.app(), c.id).error(), c.error);
    } else {
      EXPECT_TRUE(st.has_value()) << c.id;
    }
  }
}

TEST(InteractionLog, SessionRowsAreReadAsJson) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  // The id with one more character: a search for its text that did not mind the closing quote
  // would take this row for ours.
  std::string longer = std::string(kSession) + "9";
  std::string spaced = std::string(R"({ "sessionId" : ")") + kSession + R"(", "timestampMs": 3, "content":"spaced"})";
  std::string escaped = R"({"sessionId":"\u0073ession_abc_123","timestampMs":4})";
  std::string undated = row(kSession, "x", "undated");  // no JSON: read by the key's text
  struct Case {
    const char* name;
    std::string line;
    bool ours;
  };
  // A line that parses is judged by its own top-level key alone, so the key's text inside a value
  // or a nested object does not count. Only a line that does not parse is judged by its text.
  const std::vector<Case> cases = {
      {"compact", row(kSession, "1", "one"), true},
      {"a longer id", row(longer, "2", "longer"), false},
      {"white space around the key", spaced, true},
      {"an escaped letter in the id", escaped, true},
      {"the key's text quoted inside a value",
       R"({"content":"quoted \"sessionId\":\")" + std::string(kSession) + R"(\" inside","timestampMs":5})", false},
      {"a nested object's key", R"({"model":{"sessionId":")" + std::string(kSession) + R"("},"timestampMs":6})", false},
      {"a number for the id", R"({"sessionId":12,"timestampMs":7})", false},
      {"a line that is no JSON", undated, true},
  };
  std::string text;
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    EXPECT_EQ(row_of_session(c.line, kSession), c.ours) << c.name;
    // The blanks around each line are not part of `ours`, so the comparison below also shows that
    // the rows come back trimmed.
    text += "  " + c.line + "  \n";
    if (c.ours) ours.push_back(c.line);
  }
  spit(today_file(f), text);
  auto rows = read_session(f.app(), kSession, std::nullopt);
  ASSERT_TRUE(rows.has_value());
  // The rows come in the file's order, the undated one among them, though the tail reads would
  // leave it out.
  EXPECT_EQ(*rows, ours);
  EXPECT_EQ(read_session(f.app(), kSession, 0)->size(), 1u);
  EXPECT_EQ(read_session(f.app(), longer, 5)->size(), 1u);
  EXPECT_TRUE(read_session(f.app(), "nobody_here_at_all", std::nullopt)->empty());

  // The deletion reads rows the same way: what the session read returned is
  // gone, from the tail reads too, and nothing else.
  auto removed = delete_session(f.app(), kSession);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(*removed, ours.size());
  EXPECT_TRUE(read_session(f.app(), kSession, std::nullopt)->empty());
  auto left = read_tail(f.app(), 100, std::nullopt);
  ASSERT_TRUE(left.has_value());
  for (const auto& line : *left) EXPECT_FALSE(row_of_session(line, kSession)) << line;
  // The four rows not ours: the longer id, the quoted key, the nested key and the number for an
  // id. All have a time, so the tail can show each of them.
  EXPECT_EQ(left->size(), 4u);
}

// The four removed rows lie in three files: two in today's, one in yesterday's and one in the cold
// folder. The fourth file has no row of the session and must not be rewritten.
TEST(InteractionLog, DeleteRemovesTheSessionFromEveryDay) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  fs::path vault = f.data_dir() / "vault";
  fs::path yesterday_hot = vault / "hot" / "interaction-log-2025-03-06.jsonl";
  fs::path archived = vault / "cold" / "2025" / "02" / "interaction-log-2025-02-01.jsonl";
  fs::path untouched = vault / "cold" / "2025" / "01" / "interaction-log-2025-01-01.jsonl";
  std::string other = row("other_session_1", "5", "keep");
  spit(today_file(f), "  " + row(kSession, "1") + "\n\n" + other + "  \n" + row(kSession, "2") + "\n");
  spit(yesterday_hot, row(kSession, "1") + "\n");
  spit(archived, other + "\n" + row(kSession, "1") + "\n");
  std::string messy = "\n  " + other + "  \n\n";
  spit(untouched, messy);

  auto n = delete_session(f.app(), kSession);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 4u);
  // A file that loses a row is written anew: the blank line goes and the kept row loses the blanks
  // around it.
  EXPECT_EQ(slurp(today_file(f)), other + "\n");
  EXPECT_EQ(slurp(yesterday_hot), "");
  EXPECT_EQ(slurp(archived), other + "\n");
  EXPECT_EQ(slurp(untouched), messy);  // nothing removed: byte for byte as it was
  EXPECT_FALSE(fs::exists(vault / "hot" / "interaction-log.jsonl.tmp"));
  // Deleting again finds nothing and answers 0; a session without rows is no error.
  EXPECT_EQ(*delete_session(f.app(), kSession), 0u);
}

// The calls build on one another: the row appended first is what the reads expect, and the
// deletion comes after them. Rows are answered as strings holding JSON, not as objects.
TEST(InteractionLogCommands, ReadArgumentsAndAnswerRows) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  EXPECT_EQ(*f.call("interaction_log_append", {{"jsonLine", row(kSession, "7")}}), Json(nullptr));
  EXPECT_EQ(*f.call("interaction_log_read_tail", {{"limit", 5}, {"beforeTimestampMs", nullptr}}),
            Json::array({row(kSession, "7")}));
  EXPECT_EQ(*f.call("interaction_log_read_session", {{"sessionId", kSession}}), Json::array({row(kSession, "7")}));
  // `beforeTimestampMs` may be left out, as here, or be null, as above; both mean no bound. A
  // negative number is refused while the arguments are read.
  EXPECT_EQ(*f.call("vault_read_interaction_tail_for_date", {{"date", "2025-03-07"}, {"limit", 5}}),
            Json::array({row(kSession, "7")}));
  EXPECT_EQ(*f.call("vault_list_interaction_dates"), Json::array({"2025-03-07"}));
  EXPECT_EQ(*f.call("interaction_log_delete_session", {{"sessionId", kSession}}), Json(1));
  EXPECT_EQ(f.call("interaction_log_read_tail", {{"limit", 5}, {"beforeTimestampMs", -1}}).error(),
            Json("invalid args `beforeTimestampMs` for command `interaction_log_read_tail`: invalid value: integer "
                 "`-1`, expected u64"));
  EXPECT_EQ(f.call("interaction_log_append", {{"jsonLine", ""}}).error(), Json("Interaction log line is empty"));
}

TEST(VaultCommands, ReadVerifyAndListThroughTheDispatcher) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  // A vault with no seals yet verifies as whole.
  EXPECT_EQ(*f.call("verify_audit_vault"), Json(true));
  auto sealed = f.call("seal_audit_event", {{"request", {{"eventType", "audit.cmd"}}}});
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(*f.call("verify_audit_vault"), Json(true));
  auto tail = f.call("audit_vault_read_tail", {{"limit", 10}});
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ((*tail)[0]["sealHash"], (*sealed)["sealHash"]);
  EXPECT_EQ((*tail)[0].size(), 13u);
  // A limit over 1000 is an error here, where the interaction log's tail quietly gives fewer rows.
  // The read for one date takes 5000 without complaint.
  EXPECT_EQ(f.call("audit_vault_read_tail", {{"limit", 1001}}).error(),
            Json("Audit read limit 1001 exceeds hard cap of 1000"));
  EXPECT_EQ(f.call("audit_vault_read_tail", {{"limit", 5}, {"beforeTimestampMs", 1.5}}).error(),
            Json("invalid args `beforeTimestampMs` for command `audit_vault_read_tail`: invalid type: floating "
                 "point `1.5`, expected u64"));
  EXPECT_EQ(f.call("vault_read_audit_tail_for_date", {{"date", "2025-03-07"}, {"limit", 5000}})->size(), 1u);
  EXPECT_EQ(*f.call("vault_list_audit_dates"), Json::array({"2025-03-07"}));
  EXPECT_EQ(*f.call("vault_folder_path"), Json((f.data_dir() / "vault").string()));
  EXPECT_EQ(*f.call("vault_read_meta_for_date", {{"date", "2025-03-07"}}), Json::array());
  EXPECT_EQ(f.call("vault_read_meta_for_date", {{"date", "2025-3-07"}}).error(),
            Json("Invalid date for cold path: 2025-3-07"));

  // Meta lines: blank, broken and incomplete lines are skipped.
  fs::path meta = f.data_dir() / "vault" / "hot" / "audit-meta-2025-03-07.jsonl";
  // Only "a" and "d" survive: "b" has no payload and "c" names its payload twice. "d" shows that
  // neither the order of the keys nor a \r\n line end matters.
  spit(meta, "\n{\"sealHash\":\"a\",\"payload\":1}\nnot json\n{\"sealHash\":\"b\"}\n"
             "{\"sealHash\":\"c\",\"payload\":2,\"payload\":3}\n{\"payload\":{\"x\":[]},\"sealHash\":\"d\"}\r\n");
  // Compared as text, so the order of the keys is pinned too: "d" has its payload first in the
  // file, yet its hash comes first in the answer.
  EXPECT_EQ(dump_compact(*f.call("vault_read_meta_for_date", {{"date", "2025-03-07"}})),
            R"([{"sealHash":"a","payload":1},{"sealHash":"d","payload":{"x":[]}}])");
  // The payload has to be parsed before anything is written, or a broken one would leave part of a
  // line in the day's meta file.
  std::string before = slurp(meta);
  auto refused = state::audit_meta::append_meta(f.app(), "h", "{\"unclosed\":");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("audit_meta: parse payload json: ")) << refused.error();
  EXPECT_EQ(slurp(meta), before);
}

}  // namespace
}  // namespace zv::state::interaction_log
