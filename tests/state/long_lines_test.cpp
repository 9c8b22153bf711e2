// One line far longer than its writers may write (33 MiB that no writer
// wrote, between two whole lines, or last, with or without its line end)
// never costs its file: every reader of the app's files of lines reads each
// whole line around it and passes over it as a line that does not parse,
// left out, or shown as a line that does not read where an export shows such
// lines; the migration, the rollover, a session's deletion and a transcript's
// raw copy carry it byte for byte. None of them holds it: what each holds
// stays far below a line of 130 MiB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/pdf_tools.h"
#include "fakes/peak_memory.h"
#include "fakes/sealed_lines.h"
#include "fakes/session_export_request.h"
#include "fakes/thread_reads.h"
#include "fakes/vault_clock.h"
#include "services/vault_export/month_gather.h"
#include "state/audit_vault.h"
#include "state/vault_rollover.h"

namespace zv::state {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::FakeApp;
using testing::kDayMs;
using testing::kMar7Noon;
using testing::VaultClock;

constexpr uint64_t kLong = 33u << 20;
const std::string kSession = "chat_20250101_0001";
const std::string kOther = "chat_20250101_0002";

// A file of lines around one long line: `before`, each ended, the long line
// (NULs held on no disk, or `inside` written at `inside_at`), its line end
// when `ended`, then `after`, each ended.
struct Layout {
  std::vector<std::string> before;
  bool ended = true;
  std::vector<std::string> after;
  uint64_t bytes = kLong;
  std::string inside = {};
  uint64_t inside_at = 0;

  std::vector<std::string> lines() const {
    std::vector<std::string> all = before;
    all.insert(all.end(), after.begin(), after.end());
    return all;
  }
};

void lay(const fs::path& file, const Layout& l) {
  std::string head;
  for (const auto& line : l.before) head += line + "\n";
  testing::spit(file, head);
  ASSERT_TRUE(testing::sparse_to(file, head.size() + l.bytes));
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!l.inside.empty()) out.seekp(static_cast<std::streamoff>(head.size() + l.inside_at)).write(l.inside.data(), l.inside.size());
  out.seekp(0, std::ios::end);
  if (l.ended) out << '\n';
  for (const auto& line : l.after) out << line << '\n';
}

// The file's SHA-256, read a piece at a time: a check never holds the line.
std::string digest(const fs::path& file) {
  crypto::Sha256 h;
  std::ifstream in(file, std::ios::binary);
  std::string buf(1 << 20, '\0');
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    h.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  return h.finish_hex();
}

// What a copy that ends every line holds.
std::string ended_digest(const FakeApp& f, Layout l) {
  l.ended = true;
  const fs::path expected = f.root() / "expected";
  lay(expected, l);
  std::string out = digest(expected);
  fs::remove(expected);
  return out;
}

std::string joined(const Json& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "|") + (l.is_string() ? l.get<std::string>() : l.dump());
  return out;
}

Json ok(FakeApp& f, const std::string& cmd, Json args = Json::object()) {
  auto r = f.call(cmd, args);
  EXPECT_TRUE(r.has_value()) << cmd << " " << args.dump() << " -> " << (r ? "" : r.error().dump());
  return r ? *r : Json();
}

std::string row(const std::string& session, int n) {
  return R"({"sessionId":")" + session + R"(","timestampMs":)" + std::to_string(kMar7Noon + n) +
         R"(,"direction":"user_to_local","content":"row )" + std::to_string(n) + R"( 東京"})";
}

// Two seals of 2025-03-07 linked from the empty chain, as the vault writes them.
std::vector<std::string> seals() {
  auto first = testing::line_after(std::string(audit_vault::kEmptyChainHash), "audit.long.one");
  auto second = testing::line_after(first.seal_hash, "audit.long.two");
  return {testing::line_of(first), testing::line_of(second)};
}

std::string seal_hash(const std::string& line) { return Json::parse(line)["sealHash"].get<std::string>(); }

// A reader: the day it runs on, its file laid out from its two good lines,
// and its reading with the checks of what it read.
struct Reader {
  const char* name;
  int64_t now;
  std::vector<std::string> good;
  std::function<fs::path(FakeApp&)> file;
  std::function<void(FakeApp&, const Layout&)> read;
};

fs::path hot(FakeApp& f, const std::string& name) { return f.data_dir() / "vault" / "hot" / name; }
fs::path transcript(FakeApp& f) { return f.data_dir() / "sessions" / "active" / (kSession + ".jsonl"); }

const std::vector<Reader>& readers() {
  const std::string m1 = R"({"id":"m1","content":"東京"})", m2 = R"({"id":"m2","content":"大阪"})";
  static const std::vector<Reader> all = {
      {"the chat's load", kMar7Noon, {m1, m2}, transcript,
       [=](FakeApp& f, const Layout&) {
         EXPECT_EQ(ok(f, "sessions_load", {{"id", kSession}, {"scope", "active"}}), Json::array({m1, m2}));
       }},
      {"a transcript's answer as JSONL", kMar7Noon, {m1, m2}, transcript,
       [=](FakeApp& f, const Layout&) {
         EXPECT_EQ(ok(f, "sessions_export_jsonl", {{"id", kSession}, {"scope", "active"}}), Json(m1 + "\n" + m2 + "\n"));
       }},
      {"a transcript's TXT export", kMar7Noon, {m1, m2}, transcript,
       [](FakeApp& f, const Layout& l) {
         const fs::path dest = f.root() / "s.txt";
         const Json r = ok(f, "sessions_export_txt", testing::session_export_request(kSession, "txt", dest.string()));
         EXPECT_EQ(r.value("messageCount", 0), 3);
         EXPECT_EQ(r.value("unreadableLineCount", 0), 1);
         const std::string text = testing::slurp(dest);
         const size_t at = l.before.size() + 1;
         EXPECT_THAT(text, HasSubstr("  東京\n"));
         EXPECT_THAT(text, HasSubstr("  大阪\n"));
         EXPECT_THAT(text, HasSubstr("[unreadable]  line " + std::to_string(at) + ": a line of " +
                                     std::to_string(l.bytes) +
                                     " bytes, more than a transcript line holds (33554432); not read\n"));
         EXPECT_LT(text.find(l.before.size() == 1 ? "[unreadable]" : "大阪"),
                   text.find(l.before.size() == 1 ? "大阪" : "[unreadable]"));
       }},
      {"a transcript's raw copy", kMar7Noon, {m1, m2}, transcript,
       [](FakeApp& f, const Layout&) {
         const fs::path dest = f.root() / "s.jsonl";
         ok(f, "sessions_export_to_path", {{"id", kSession}, {"scope", "active"}, {"destPath", dest.string()}});
         EXPECT_EQ(digest(dest), digest(transcript(f)));
       }},
      {"today's rows", kMar7Noon, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return hot(f, "interaction-log-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         EXPECT_EQ(ok(f, "interaction_log_read_tail", {{"limit", 10}}), Json::array({row(kOther, 2), row(kSession, 1)}));
       }},
      {"a day's rows", kMar7Noon + kDayMs, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return hot(f, "interaction-log-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         EXPECT_EQ(ok(f, "vault_read_interaction_tail_for_date", {{"date", "2025-03-07"}, {"limit", 10}}),
                   Json::array({row(kOther, 2), row(kSession, 1)}));
       }},
      {"a session's rows", kMar7Noon, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return hot(f, "interaction-log-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         EXPECT_EQ(ok(f, "interaction_log_read_session", {{"sessionId", kOther}}), Json::array({row(kOther, 2)}));
       }},
      {"a month's rows", kMar7Noon, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return hot(f, "interaction-log-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         auto month = services::vault_export::gather_interaction_days(f.app(), {"2025-03-07"});
         ASSERT_TRUE(month.has_value()) << month.error();
         ASSERT_EQ(month->sections.size(), 1u);
         EXPECT_EQ(month->sections[0].rows, (std::vector<std::string>{row(kSession, 1), row(kOther, 2)}));
       }},
      {"a session's deletion", kMar7Noon, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return hot(f, "interaction-log-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout& l) {
         EXPECT_EQ(ok(f, "interaction_log_delete_session", {{"sessionId", kSession}}), Json(1));
         Layout kept = l;
         std::erase(kept.before, row(kSession, 1));
         EXPECT_EQ(digest(hot(f, "interaction-log-2025-03-07.jsonl")), ended_digest(f, kept));
       }},
      {"a day's meta lines", kMar7Noon,
       {R"({"sealHash":"a1","payload":{"k":1}})", R"({"sealHash":"b2","payload":{"k":"東京"}})"},
       [](FakeApp& f) { return hot(f, "audit-meta-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         EXPECT_EQ(joined(ok(f, "vault_read_meta_for_date", {{"date", "2025-03-07"}})),
                   R"({"sealHash":"a1","payload":{"k":1}}|{"sealHash":"b2","payload":{"k":"東京"}})");
       }},
      {"a month's audit PDF", kMar7Noon + kDayMs, seals(),
       [](FakeApp& f) { return hot(f, "audit-chain-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         const fs::path dest = f.root() / "month.pdf";
         f.app().scripted_dialogs().push_save_answer(dest.string());
         const Json r = ok(f, "export_audit_vault_batch_pdf", {{"monthKey", "2025-03"}});
         EXPECT_EQ(r.value("entry_count", 0), 2);
         const std::string text = testing::PdfFile{dest}.text();
         EXPECT_THAT(text, HasSubstr("audit.long.one"));
         EXPECT_THAT(text, HasSubstr("audit.long.two"));
         EXPECT_THAT(text, HasSubstr(digest(hot(f, "audit-chain-2025-03-07.jsonl"))));
       }},
      {"a month's ZIP", kMar7Noon + kDayMs, seals(),
       [](FakeApp& f) { return hot(f, "audit-chain-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         f.app().scripted_dialogs().push_save_answer((f.root() / "month.zip").string());
         EXPECT_EQ(ok(f, "export_vault_zip", {{"monthKey", "2025-03"}}).value("vault_a_entries", 0), 2);
       }},
      {"today's audit PDF", kMar7Noon, seals(),
       [](FakeApp& f) { return hot(f, "audit-chain-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         const fs::path dest = f.root() / "today.pdf";
         f.app().scripted_dialogs().push_save_answer(dest.string());
         const Json r = ok(f, "export_audit_vault_pdf");
         EXPECT_EQ(r.value("entry_count", 0), 2);
         // A line no seal leaves is a break, wherever it stands.
         EXPECT_EQ(r.value("chain_ok", true), false);
         const std::string text = testing::PdfFile{dest}.text();
         EXPECT_THAT(text, HasSubstr("audit.long.two"));
         EXPECT_THAT(text, HasSubstr(digest(hot(f, "audit-chain-2025-03-07.jsonl"))));
       }},
      {"the legacy chain's migration", kMar7Noon, seals(),
       [](FakeApp& f) { return f.data_dir() / "vault" / "audit-chain.jsonl"; },
       [](FakeApp& f, const Layout& l) {
         ASSERT_TRUE(vault_rollover::migrate_legacy_vaults(f.app()).has_value());
         EXPECT_EQ(digest(hot(f, "audit-chain-2025-03-07.jsonl")), ended_digest(f, l));
         EXPECT_TRUE(fs::exists(f.data_dir() / "vault" / "audit-chain.jsonl.migrated"));
       }},
      {"the legacy log's migration", kMar7Noon, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return f.data_dir() / "vault" / "interaction-log.jsonl"; },
       [](FakeApp& f, const Layout& l) {
         ASSERT_TRUE(vault_rollover::migrate_legacy_vaults(f.app()).has_value());
         EXPECT_EQ(digest(hot(f, "interaction-log-2025-03-07.jsonl")), ended_digest(f, l));
       }},
      {"the rollover", kMar7Noon + kDayMs, {row(kSession, 1), row(kOther, 2)},
       [](FakeApp& f) { return hot(f, "interaction-log-2025-03-07.jsonl"); },
       [](FakeApp& f, const Layout&) {
         const std::string before = digest(hot(f, "interaction-log-2025-03-07.jsonl"));
         ASSERT_TRUE(vault_rollover::rollover_vaults_if_needed(f.app()).has_value());
         const fs::path cold = f.data_dir() / "vault" / "cold" / "2025" / "03" / "interaction-log-2025-03-07.jsonl";
         EXPECT_EQ(digest(cold), before);
       }},
  };
  return all;
}

// Lays the reader's file out; a transcript belongs to a saved chat.
void prepare(FakeApp& f, const Reader& reader, const Layout& l) {
  if (reader.file(f) == transcript(f)) ok(f, "sessions_create_meta", {{"id", kSession}, {"metaRaw", "{}"}});
  lay(reader.file(f), l);
  if (reader.good == seals())
    testing::spit(hot(f, "audit-anchor-2025-03-07.bin"), seal_hash(reader.good.back()));
}

TEST(LongLines, EveryReaderReadsEachLineAroundOne) {
  for (const auto& reader : readers()) {
    const std::string& g1 = reader.good[0];
    const std::string& g2 = reader.good[1];
    const std::pair<const char*, Layout> layouts[] = {
        {"between two lines", {{g1}, true, {g2}}},
        {"last, ended", {{g1, g2}, true, {}}},
        {"last, without its end", {{g1, g2}, false, {}}},
    };
    for (const auto& [where, layout] : layouts) {
      SCOPED_TRACE(std::string(reader.name) + ", the long line " + where);
      FakeApp f;
      VaultClock clock(reader.now);
      prepare(f, reader, layout);
      reader.read(f, layout);
    }
  }
}

TEST(LongLines, NoReaderHoldsOne) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.name);
    FakeApp f;
    VaultClock clock(reader.now);
    const Layout layout{{reader.good[0]}, true, {reader.good[1]}, 130u << 20};
    prepare(f, reader, layout);
    EXPECT_LT(testing::peak_memory_growth([&] { reader.read(f, layout); }), 100u << 20);
  }
}

// A deletion reads a long line as a row that does not parse: it goes with
// the session's rows when it holds the session's id as a row does, wherever
// in it (across the pieces it is searched in, too), and stays byte for byte
// when it holds another's.
TEST(LongLines, ADeletionTakesALongLineHoldingTheSessionsId) {
  const std::string mine = R"({"sessionId":")" + kSession + R"(")";
  struct Case {
    const char* name;
    std::string inside;
    uint64_t at;
    uint64_t removed;
  };
  const Case cases[] = {
      {"at its start", mine, 0, 2},
      {"across two pieces", mine, (1u << 20) - 5, 2},
      {"at its end", mine, kLong - mine.size(), 2},
      {"another session's", R"({"sessionId":")" + kOther + R"(")", 1u << 20, 1},
      {"the id without its key", kSession, 1u << 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    VaultClock clock(kMar7Noon);
    const fs::path file = hot(f, "interaction-log-2025-03-07.jsonl");
    const Layout layout{{row(kSession, 1)}, true, {row(kOther, 2)}, kLong, c.inside, c.at};
    lay(file, layout);
    EXPECT_EQ(ok(f, "interaction_log_delete_session", {{"sessionId", kSession}}), Json(c.removed));
    if (c.removed == 2) {
      EXPECT_EQ(testing::slurp(file), row(kOther, 2) + "\n");
    } else {
      Layout kept = layout;
      kept.before.clear();
      EXPECT_EQ(digest(file), ended_digest(f, kept));
    }
  }
}

}  // namespace
}  // namespace zv::state
