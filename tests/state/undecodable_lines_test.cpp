// A line of a transcript or of the interaction log that is not UTF-8 (a
// writer killed inside a character, or bytes from elsewhere) is read as a
// line that does not parse: every reader reads the whole lines before and
// after it, and the next append ends a torn one so that its own line stands
// alone, whatever bytes the fragment holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs_util.h"
#include "base/utf8.h"
#include "commands/sessions/export.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/vault_clock.h"
#include "state/audit_meta.h"
#include "state/interaction_log.h"
#include "state/session_store.h"

namespace zv::state {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::kMar7Noon;
using testing::slurp;
using testing::VaultClock;

const std::string kSession = "chat_20250101_0001";
const std::string kOther = "chat_20250101_0002";

// What a killed writer or another program left: a line begun and torn
// inside a character, or a whole line holding bytes that are no UTF-8.
struct Damage {
  const char* name;
  std::string bytes;  // put after the line's opening text
  bool ended;         // a whole line, ended by a line feed
};
const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = {
      {"2-byte character, 1 of 2 bytes", "\xc3", false},
      {"3-byte character, 1 of 3 bytes", "\xe6", false},
      {"3-byte character, 2 of 3 bytes", "\xe6\x9d", false},
      {"4-byte character, 1 of 4 bytes", "\xf0", false},
      {"4-byte character, 2 of 4 bytes", "\xf0\x9f", false},
      {"4-byte character, 3 of 4 bytes", "\xf0\x9f\x98", false},
      {"torn character, then a carriage return", "\xe6\x9d\r", false},
      {"a lone continuation byte", "\x80\"}", true},
      {"an overlong encoding", "\xc0\xaf\"}", true},
      {"an encoded surrogate", "\xed\xa0\x80\"}", true},
      {"a byte no UTF-8 holds", "\xff\"}", true},
      {"past U+10FFFF", "\xf4\x90\x80\x80\"}", true},
  };
  return all;
}

std::string appended(const Damage& d, const std::string& opening) { return opening + d.bytes + (d.ended ? "\n" : ""); }

Json ok(FakeApp& f, const std::string& cmd, Json args) {
  auto r = f.call(cmd, args);
  EXPECT_TRUE(r.has_value()) << cmd << " " << args.dump() << " -> " << (r ? "" : r.error().dump());
  return r ? *r : Json();
}

TEST(UndecodableLines, ATranscriptReadsEveryWholeLineAroundOne) {
  const std::string m1 = R"({"id":"m1","content":"東京"})";
  const std::string m3 = R"({"id":"m3","content":"大阪 😀"})";
  const std::string opening = R"({"id":"m2","content":")";
  for (const auto& d : damages()) {
    SCOPED_TRACE(d.name);
    FakeApp f;
    ok(f, "sessions_create_meta", {{"id", kSession}, {"metaRaw", "{}"}});
    ok(f, "sessions_append", {{"id", kSession}, {"line", m1}});
    const fs::path file = f.data_dir() / "sessions" / "active" / (kSession + ".jsonl");
    {
      auto out = fsx::AppendFile::open(file);
      ASSERT_TRUE(out.has_value());
      ASSERT_TRUE(out->write_all(appended(d, opening)));
    }
    ok(f, "sessions_check_append", {{"id", kSession}, {"line", m3}});
    ok(f, "sessions_append", {{"id", kSession}, {"line", m3}});

    // The fragment was ended before the new line, which stands alone.
    EXPECT_EQ(slurp(file), m1 + "\n" + opening + d.bytes + "\n" + m3 + "\n");
    EXPECT_EQ(ok(f, "sessions_load", {{"id", kSession}, {"scope", "active"}}), Json::array({m1, m3}));

    // The export carries the line where it stood, as text, with why.
    auto messages = commands::sessions::load_session_messages(f.app(), kSession, "active");
    ASSERT_TRUE(messages.has_value()) << messages.error();
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].content, "東京");
    EXPECT_EQ((*messages)[2].content, "大阪 😀");
    const auto& bad = (*messages)[1];
    ASSERT_TRUE(bad.unreadable.has_value());
    EXPECT_TRUE(bad.unreadable->starts_with("line 2: invalid")) << *bad.unreadable;
    EXPECT_TRUE(utf8::is_valid(bad.content) && utf8::is_valid(*bad.unreadable));
    EXPECT_TRUE(bad.content.starts_with(opening + "\xef\xbf\xbd")) << bad.content;
  }
}

std::string row(const std::string& session, uint64_t ts, const std::string& content) {
  return R"({"sessionId":")" + session + R"(","timestampMs":)" + std::to_string(ts) + R"(,"content":")" + content +
         R"("})";
}

TEST(UndecodableLines, TheInteractionLogReadsEveryWholeRowAroundOne) {
  const std::string r1 = row(kSession, 1741348800000, "東京");
  const std::string r3 = row(kSession, 1741348800002, "大阪 😀");
  const std::string kept = row(kOther, 1741348800003, "другой");
  const std::string opening = R"({"sessionId":")" + kSession + R"(","timestampMs":1741348800001,"content":")";
  for (const auto& d : damages()) {
    SCOPED_TRACE(d.name);
    FakeApp f;
    VaultClock clock(kMar7Noon);
    ok(f, "interaction_log_append", {{"jsonLine", r1}});
    const fs::path file = f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl";
    {
      auto out = fsx::AppendFile::open(file);
      ASSERT_TRUE(out.has_value());
      ASSERT_TRUE(out->write_all(appended(d, opening)));
    }
    ok(f, "interaction_log_append", {{"jsonLine", r3}});
    ok(f, "interaction_log_append", {{"jsonLine", kept}});
    EXPECT_EQ(slurp(file), r1 + "\n" + opening + d.bytes + "\n" + r3 + "\n" + kept + "\n");

    EXPECT_EQ(ok(f, "interaction_log_read_tail", {{"limit", 10}}), Json::array({kept, r3, r1}));
    EXPECT_EQ(ok(f, "vault_read_interaction_tail_for_date", {{"date", "2025-03-07"}, {"limit", 10}}),
              Json::array({kept, r3, r1}));
    EXPECT_EQ(ok(f, "interaction_log_read_session", {{"sessionId", kSession}}), Json::array({r1, r3}));
    auto undated = interaction_log::undated_rows_for_date(f.app(), "2025-03-07", 10);
    ASSERT_TRUE(undated.has_value()) << undated.error();
    EXPECT_TRUE(undated->empty());

    // A deletion rewrites the other rows as stored and takes the session's
    // fragment with its rows: it holds the session's words.
    EXPECT_EQ(ok(f, "interaction_log_delete_session", {{"sessionId", kSession}}), Json(3));
    EXPECT_EQ(slurp(file), kept + "\n");
  }
}

TEST(UndecodableLines, ADeletionKeepsAnotherSessionsFragmentAsStored) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string mine = row(kSession, 1741348800000, "x");
  const std::string fragment = R"({"sessionId":")" + kOther + R"(","content":")" + "\xf0\x9f";
  const fs::path file = f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl";
  testing::spit(file, mine + "\n" + fragment + "\n");
  EXPECT_EQ(ok(f, "interaction_log_delete_session", {{"sessionId", kSession}}), Json(1));
  EXPECT_EQ(slurp(file), fragment + "\n");
}

TEST(UndecodableLines, MetaLinesReadEveryWholeLineAroundOne) {
  for (const auto& d : damages()) {
    SCOPED_TRACE(d.name);
    FakeApp f;
    VaultClock clock(kMar7Noon);
    ASSERT_TRUE(audit_meta::append_meta(f.app(), "a", R"({"note":"東京"})"));
    const fs::path file = f.data_dir() / "vault" / "hot" / "audit-meta-2025-03-07.jsonl";
    ASSERT_TRUE(fs::exists(file));
    {
      auto out = fsx::AppendFile::open(file);
      ASSERT_TRUE(out.has_value());
      ASSERT_TRUE(out->write_all(appended(d, R"({"sealHash":"b","payload":{"note":")")));
    }
    ASSERT_TRUE(audit_meta::append_meta(f.app(), "c", R"({"note":"大阪"})"));
    auto read = audit_meta::read_meta_for_date(f.app(), "2025-03-07");
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].at("sealHash"), "a");
    EXPECT_EQ((*read)[1].at("payload").at("note"), "大阪");
  }
}

TEST(UndecodableLines, TheReadingRuleLeavesOutOnlyTheLinesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string read;
  };
  const Case cases[] = {
      {"", ""},
      {"a\nb", "a\nb"},
      {"a\n\xe6\x9d\nb\n", "a\nb\n"},
      {"\xff\na\n", "a\n"},
      {"a\n\xf0\x9f", "a\n"},
      {"\xc3\n\xc3\n", ""},
      {"a\r\n\xe6\x9d\r\nb\r\n", "a\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fsx::decodable_lines(c.text), c.read);
  }
}

}  // namespace
}  // namespace zv::state
