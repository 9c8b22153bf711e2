/*
 * Checks the audit and interaction log exports from the single-day chain check up to the finished
 * PDF, ZIP and text files. The first two tests feed hand-built chains and log rows straight to the
 * checking and mapping functions; the others write day files under an app's data directory or seal
 * entries through the app, queue a save-dialog answer where one is needed, and run an export
 * command by name. Results are compared as whole JSON strings, and the files are then reopened
 * with PDF, unzip and checksum tools. An answer must be queued before its command runs, because a
 * command that finds none reports "cancelled".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "services/vault_export/month_gather.h"
#include "commands/vault/session_log_export.h"
#include "fakes/fake_app.h"
#include "fakes/pdf_tools.h"
#include "base/crypto.h"
#include "base/fs_util.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"
#include "state/interaction_log.h"
#include "state/vault_rollover.h"

namespace zv::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zv::testing::FakeApp;
using zv::testing::PdfFile;
using zv::testing::run_command;
using zv::testing::shell_quote;
namespace er = services::export_renderer;
namespace av = state::audit_vault;

// A chain of `n` lines as the vault writes them, linked from the empty hash.
std::vector<av::AuditEntry> chain(int n, uint64_t start_ms, const std::string& tag) {
  // For example, chain(2, 1714521600000, "d1") yields audit.d1.0 at 1714521600000 with tier "low",
  // linked to kEmptyChainHash, and audit.d1.1 one second later with tier "medium", linked to the
  // first entry's seal.
  std::vector<av::AuditEntry> out;
  std::string prev(av::kEmptyChainHash);
  for (int i = 0; i < n; ++i) {
    av::AuditEntry e;
    e.event_type = "audit." + tag + "." + std::to_string(i);
    e.timestamp_ms = start_ms + static_cast<uint64_t>(i) * 1000;
    e.device_hash = av::hash_text("device");
    e.authenticator_hash = av::hash_text("local-unknown");
    e.active_model_hash = av::hash_text("model:none");
    e.route_model_hash = av::hash_text("route:local");
    e.timestamp_hash = av::hash_text(std::to_string(e.timestamp_ms));
    e.payload_hash = av::hash_text("{}");
    e.previous_hash = prev;
    e.risk_tier = i % 2 ? "medium" : "low";
    // The seal is computed from the entry itself, so it has to come after the other fields are
    // filled in, previous_hash included. A field the seal covers that is set below this line would
    // make the entry fail its own check.
    e.seal_hash = av::seal_hash_of(e);
    prev = e.seal_hash;
    out.push_back(e);
  }
  return out;
}

// Every entry ends with a newline, the last one too, so the results for several days can be joined
// by plain concatenation and match the files byte for byte.
std::string jsonl(const std::vector<av::AuditEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += dump_compact(av::entry_to_json(e)) + "\n";
  return out;
}

TEST(VaultDayCheck, StatusFollowsLinksSealsAndAnchor) {
  auto good = chain(3, 1714521600000, "a");
  // The third entry is linked back to the empty hash and then sealed again, so its own seal is
  // right and its anchor matches. Only comparing previous_hash with the seal before it can expose
  // the break.
  auto relinked = good;
  relinked[2].previous_hash = std::string(av::kEmptyChainHash);
  relinked[2].seal_hash = av::seal_hash_of(relinked[2]);
  // Here the text changes but the seal stays. Links and anchor still agree, because the stored
  // seals are untouched, so the day is caught only by computing the seal afresh from the entry.
  auto edited = good;
  edited[1].event_type = "audit.edited";
  // Each case pairs a day's lines with its anchor, where nullopt means the day has none. An anchor
  // has to equal the last line's seal: the second of three seals counts as tampering. A missing
  // anchor, or an anchor with no lines to hold against it, gives Unanchored instead.
  struct Case {
    const char* name;
    std::vector<av::AuditEntry> lines;
    std::optional<std::string> anchor;
    er::DayChainStatus want;
  } cases[] = {
      {"intact", good, good[2].seal_hash, er::DayChainStatus::Verified},
      {"no anchor", good, std::nullopt, er::DayChainStatus::Unanchored},
      {"no lines", {}, good[2].seal_hash, er::DayChainStatus::Unanchored},
      {"anchor behind", good, good[1].seal_hash, er::DayChainStatus::ChainTampered},
      {"edited line", edited, good[2].seal_hash, er::DayChainStatus::ChainTampered},
      {"chain restarted", relinked, relinked[2].seal_hash, er::DayChainStatus::ChainTampered},
  };
  for (const auto& c : cases) EXPECT_EQ(services::vault_export::check_day_chain(c.lines, c.anchor), c.want) << c.name;
}

TEST(SessionLogRows, DirectionsMapToRoles) {
  // A nullopt role means the row yields no message at all. That is expected for an unknown or
  // absent direction and for a timestamp that is not a non-negative integer: 5.0, "5" and -5 are
  // all dropped. Content that is missing or not a string becomes empty, and a null or empty model
  // name becomes no model.
  struct Case {
    const char* row;
    std::optional<std::string> role;
    std::string content = "";
    std::optional<std::string> model = std::nullopt;
  } cases[] = {
      {R"({"direction":"user_to_local","timestampMs":5,"content":"q","model":{"name":"m"}})", "user", "q", "m"},
      {R"({"direction":"user_to_api","timestampMs":5})", "user"},
      {R"({"direction":"local_to_user","timestampMs":5,"model":{"name":""}})", "assistant"},
      {R"({"direction":"api_to_local","timestampMs":5,"model":null})", "assistant"},
      {R"({"direction":"rag_retrieval","timestampMs":5,"content":"doc"})", "rag", "[RAG context]\ndoc"},
      {R"({"direction":"scrubber_redaction","timestampMs":5,"content":7})", "system"},
      {R"({"direction":"sideways","timestampMs":5})", std::nullopt},
      {R"({"direction":"user_to_api","timestampMs":5.0})", std::nullopt},
      {R"({"direction":"user_to_api","timestampMs":"5"})", std::nullopt},
      {R"({"direction":"user_to_api","timestampMs":-5})", std::nullopt},
      {R"({"timestampMs":5})", std::nullopt},
      // Rows an older build stored that no reader reads are carried as stored.
      {"garbage", "unreadable", "garbage"},
      {R"({"direction":"user_to_api","timestampMs":5,"content":"\udfff"})", "unreadable",
       R"({"direction":"user_to_api","timestampMs":5,"content":"\udfff"})"},
  };
  for (const auto& c : cases) {
    auto m = interaction_log::map_log_row_to_export_message(c.row);
    // This has to be an ASSERT: the lines below dereference both optionals, so a mismatch must end
    // the test here.
    ASSERT_EQ(m.has_value(), c.role.has_value()) << c.row;
    if (!m) continue;
    EXPECT_EQ(m->role, *c.role) << c.row;
    EXPECT_EQ(m->content, c.content) << c.row;
    EXPECT_EQ(m->model_name, c.model) << c.row;
    // Unreadable rows carry time 0, even the one whose text shows a timestampMs of 5, since
    // nothing is taken from a row that fails to parse.
    EXPECT_EQ(m->timestamp_ms, m->unreadable ? 0u : 5u);
    EXPECT_EQ(m->unreadable.has_value(), c.role == "unreadable") << c.row;
  }
  // The parser's full message is kept as the reason, including the position and the last character
  // read; the exported documents print such a reason beside the raw row.
  EXPECT_EQ(interaction_log::map_log_row_to_export_message("garbage")->unreadable,
            "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
            "last read: 'g'");
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own FakeApp
// and an empty concat. Tests that need the May 2024 data call write_month() themselves, which
// leaves the others free to check an empty month.
class VaultExports : public ::testing::Test {
 protected:
  // Day files sit in year and month directories. This only builds the path; write() creates the
  // directories.
  std::filesystem::path cold() { return app.data_dir() / "vault" / "cold" / "2024" / "05"; }
  void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps newlines as given, which matters because digests of these bytes are
    // compared later. An existing file is replaced, and the temporary stream closes at the end of
    // the statement, so the text can be read back at once.
    std::ofstream(p, std::ios::binary) << text;
  }
  // May 2024: the 1st intact, the 2nd with an anchor that does not match,
  // the 3rd without anchor; interaction rows on the 1st and 2nd.
  void write_month() {
    // The three start times are midnight UTC on 1, 2 and 3 May 2024, 86400000 ms apart, to agree
    // with the dates in the file names below. Each chain starts again from the empty hash.
    auto d1 = chain(2, 1714521600000, "d1"), d2 = chain(1, 1714608000000, "d2"), d3 = chain(1, 1714694400000, "d3");
    // The blank line, the line of spaces and the non-JSON line must not count as entries or spoil
    // the day: the tests still expect 2 entries and VERIFIED for 1 May.
    std::string d1_text = jsonl(d1) + "\n  \nnot json\n";
    write(cold() / "audit-chain-2024-05-01.jsonl", d1_text);
    // The space and newline around the seal check that the anchor is trimmed before it is
    // compared; the day is expected to verify.
    write(cold() / "audit-anchor-2024-05-01.bin", " " + d1.back().seal_hash + "\n");
    write(cold() / "audit-chain-2024-05-02.jsonl", jsonl(d2));
    write(cold() / "audit-anchor-2024-05-02.bin", std::string(64, 'f'));
    write(cold() / "audit-chain-2024-05-03.jsonl", jsonl(d3));
    // Holds the raw bytes of the month's audit files in date order, skipped lines included. Any
    // change to what is written above must be repeated here, or the digest expected in the month
    // PDF no longer matches.
    concat = d1_text + jsonl(d2) + jsonl(d3);
    write(cold() / "interaction-log-2024-05-01.jsonl",
          R"({"timestampMs":1714521600000,"direction":"user_to_local","content":"first question"})" "\n"
          R"({"timestampMs":1714521660000,"direction":"local_to_user","content":"second answer"})" "\n");
    write(cold() / "interaction-log-2024-05-02.jsonl",
          R"({"timestampMs":1714608000000,"direction":"user_to_api","content":"third"})" "\n");
    // A neighbouring month stays out.
    write(app.data_dir() / "vault" / "cold" / "2024" / "06" / "audit-chain-2024-06-01.jsonl", jsonl(d3));
  }
  // Returned as a string because it is spliced into expected JSON and shell commands as well as
  // queued as a dialog answer.
  std::string dest(const char* name) { return (app.root() / name).string(); }

  FakeApp app;
  std::string concat;
};

TEST_F(VaultExports, MonthPdfRechecksEveryDay) {
  write_month();
  app.app().scripted_dialogs().push_save_answer(dest("month.pdf"));
  // The spaces around the key must be trimmed: the suggested file name and the dialog title below
  // contain the bare 2024-05.
  auto r = app.call("export_audit_vault_batch_pdf", {{"monthKey", " 2024-05 "}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Comparing the whole dump fixes the field names and their order too. The 4 entries are 2 + 1 +
  // 1 over three days, and chain_ok is false because 2 May fails against its anchor.
  EXPECT_EQ(dump_compact(*r), R"({"bytes_written":)" + std::to_string(std::filesystem::file_size(dest("month.pdf"))) +
                                  R"(,"entry_count":4,"day_count":3,"chain_ok":false,"dest_path":")" +
                                  dest("month.pdf") + R"("})");
  auto shown = app.app().scripted_dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].default_file_name, "zarn_vantor_audit_batch_2024-05.pdf");
  // Without the page's words the dialog still says what is saved.
  EXPECT_EQ(shown[0].title, "Export Month PDF 2024-05");
  EXPECT_EQ(shown[0].filters, (decltype(shown[0].filters){{"PDF Document", {"pdf"}}}));
  PdfFile file{std::filesystem::path(dest("month.pdf"))};
  EXPECT_EQ(file.check().status, 0);
  auto text = file.text();
  EXPECT_THAT(text, HasSubstr("May 2024"));
  // Only 2 May counts as tampered. 3 May, which has no anchor, is reported as UNANCHORED and left
  // out of this number.
  EXPECT_THAT(text, HasSubstr("PARTIAL (1 day(s) tampered)"));
  EXPECT_THAT(text, HasSubstr("2024-05-01 2 entries VERIFIED"));
  EXPECT_THAT(text, HasSubstr("2024-05-02 1 entries CHAIN TAMPERED"));
  EXPECT_THAT(text, HasSubstr("2024-05-03 1 entries UNANCHORED"));
  // The digest covers the files' raw bytes, not the parsed entries, so the junk lines of 1 May are
  // part of it.
  EXPECT_THAT(text, HasSubstr(crypto::sha256_hex(concat)));
  EXPECT_THAT(text, Not(HasSubstr("2024-06-01")));
}

TEST_F(VaultExports, MonthZipHoldsBothDocumentsAndAManifestThatVerifies) {
  write_month();
  app.app().scripted_dialogs().push_save_answer(dest("month.zip"));
  auto r = app.call("export_vault_zip", {{"monthKey", "2024-05"}, {"dialogTitle", "Tresore von Mai 2024 exportieren"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The bytes are read before the result is compared because both the expected size and the
  // expected manifest_sha256 value are computed from the whole ZIP.
  auto bytes = fsx::read_file(dest("month.zip"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(dump_compact(*r), R"({"bytes_written":)" + std::to_string(bytes->size()) +
                                  R"(,"vault_a_entries":4,"vault_b_entries":3,"day_count":3,"dest_path":")" +
                                  dest("month.zip") + R"(","manifest_sha256":")" + crypto::sha256_hex(*bytes) +
                                  R"("})");
  EXPECT_EQ(app.app().scripted_dialogs().shown().at(0).default_file_name, "zarn_vantor_export_2024-05.zip");
  EXPECT_EQ(app.app().scripted_dialogs().shown().at(0).title, "Tresore von Mai 2024 exportieren");
  auto dir = app.root() / "unzipped";
  std::filesystem::create_directories(dir);
  // The check runs inside the extraction directory since the manifest lists bare file names. With
  // the commands joined by &&, status 0 means that the extraction worked and every listed digest
  // matched; --strict also fails on badly formed manifest lines.
  auto check = run_command("cd " + shell_quote(dir) + " && unzip -q " + shell_quote(dest("month.zip")) +
                           " && sha256sum --strict -c manifest.sha256.txt");
  ASSERT_EQ(check.status, 0) << check.out;
  PdfFile audit{dir / "vault_a_audit_2024-05.pdf"}, log{dir / "vault_b_interactions_2024-05.pdf"};
  EXPECT_EQ(audit.check().status, 0);
  EXPECT_EQ(log.check().status, 0);
  // Page 2 is where the interaction rows are expected. The 3 rows come from two day files, so
  // their order is checked both within 1 May and across to 2 May.
  auto rows = log.page_text(2);
  EXPECT_THAT(rows, HasSubstr("INTERACTIONS -- 2 DAYS, 3 TOTAL (oldest first)"));
  EXPECT_LT(rows.find("first question"), rows.find("second answer"));
  EXPECT_LT(rows.find("second answer"), rows.find("third"));
}

// Rows an older build stored that no reader reads (no JSON, or no time the
// readers find) are in the month's document as stored, never left out.
TEST_F(VaultExports, MonthZipCarriesRowsNoReaderReads) {
  write_month();
  const auto day = cold() / "interaction-log-2024-05-02.jsonl";
  write(day, *fsx::read_file(day) + R"({"timestampMs":1714608060000,"content":"lone \udfff half"})" "\n" +
                 "not json{ undated}\n" + R"({"direction":"user_to_local","content":"no time at all"})" "\n");
  app.app().scripted_dialogs().push_save_answer(dest("month.zip"));
  auto r = app.call("export_vault_zip", {{"monthKey", "2024-05"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The month's 3 original rows plus the 3 added here. All three additions belong to 2 May, which
  // therefore shows 4 interactions below.
  EXPECT_EQ((*r)["vault_b_entries"], 6);
  auto dir = app.root() / "unzipped";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(run_command("cd " + shell_quote(dir) + " && unzip -q " + shell_quote(dest("month.zip"))).status, 0);
  auto rows = PdfFile{dir / "vault_b_interactions_2024-05.pdf"}.text();
  EXPECT_THAT(rows, HasSubstr("2024-05-02 (4 interactions)"));
  EXPECT_THAT(rows, HasSubstr("[unreadable] invalid text at `content`: a lone surrogate"));
  EXPECT_THAT(rows, HasSubstr(R"({"timestampMs":1714608060000,"content":"lone \udfff half"})"));
  EXPECT_THAT(rows, HasSubstr("[unreadable] invalid JSON"));
  EXPECT_THAT(rows, HasSubstr("not json{ undated}"));
  // This row is valid JSON but has no timestamp. It still has to appear, under the day of the file
  // that holds it.
  EXPECT_THAT(rows, HasSubstr("no time at all"));
  EXPECT_LT(rows.find("third"), rows.find("lone"));
  EXPECT_LT(rows.find("lone"), rows.find("not json{"));
}

TEST_F(VaultExports, RefusalsComeBeforeAnythingIsWritten) {
  // The month is checked first, and the message quotes the trimmed key. With a valid month but no
  // audit files, the PDF command also stops before showing a dialog, which is why the list of
  // shown dialogs is still empty after both calls.
  auto r = app.call("export_vault_zip", {{"monthKey", " 2024-13 "}});
  EXPECT_EQ(r.error(), "Invalid month_key (expected YYYY-MM): 2024-13");
  r = app.call("export_audit_vault_batch_pdf", {{"monthKey", "2024-05"}});
  EXPECT_EQ(r.error(), "No audit files found for month 2024-05");
  EXPECT_TRUE(app.app().scripted_dialogs().shown().empty());

  write_month();
  r = app.call("export_audit_vault_batch_pdf", {{"monthKey", "2024-05"}});  // no answer queued: dismissed
  EXPECT_EQ(r.error(), "cancelled");
  r = app.call("export_vault_zip", {{"monthKey", "2024-05"}});
  EXPECT_EQ(r.error(), "cancelled");
  r = app.call("export_audit_vault_pdf");
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_FALSE(std::filesystem::exists(app.root() / "month.pdf"));

  // The directory "none" does not exist, and the export is expected to pass on the system's error
  // rather than create it.
  app.app().scripted_dialogs().push_save_answer(dest("none/month.zip"));
  r = app.call("export_vault_zip", {{"monthKey", "2024-05"}});
  EXPECT_EQ(r.error(), "Failed to write ZIP: No such file or directory (os error 2)");
}

// Unlike the month PDF, which refuses a month without audit files, the ZIP is still produced with
// zero counts. The key "+202-05" is accepted and appears unchanged in the entry names, and the
// manifest comes last in the archive.
TEST_F(VaultExports, EmptyMonthZipStillHoldsBothDocuments) {
  app.app().scripted_dialogs().push_save_answer(dest("empty.zip"));
  auto r = app.call("export_vault_zip", {{"monthKey", "+202-05"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["vault_a_entries"], 0);
  EXPECT_EQ((*r)["vault_b_entries"], 0);
  EXPECT_EQ((*r)["day_count"], 0);
  auto list = run_command("zipinfo -1 " + shell_quote(dest("empty.zip")));
  EXPECT_EQ(list.out, "vault_a_audit_+202-05.pdf\nvault_b_interactions_+202-05.pdf\nmanifest.sha256.txt\n");
}

TEST_F(VaultExports, TodaysChainPdfCarriesTheRawFilesDigest) {
  // The entries go through the app's own sealing call, not hand-written files, so the chain and
  // anchor that the export verifies are the ones the app maintains.
  for (const char* type : {"audit.test.one", "audit.test.two", "audit.test.three"}) {
    ASSERT_TRUE(av::seal(app.app(), av::AuditSealRequest{type, {}, {}, {}, {}, {}, {}, {}}).has_value());
  }
  app.app().scripted_dialogs().push_save_answer(dest("today.pdf"));
  auto r = app.call("export_audit_vault_pdf");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(dump_compact(*r), R"({"bytes_written":)" + std::to_string(std::filesystem::file_size(dest("today.pdf"))) +
                                  R"(,"entry_count":3,"chain_ok":true,"dest_path":")" + dest("today.pdf") + R"("})");
  auto name = app.app().scripted_dialogs().shown().at(0).default_file_name;
  // The suggested name contains the time of the export, so only its shape can be checked: eight
  // digits, an underscore, six digits. MatchesRegex has to match the entire name.
  EXPECT_THAT(name, ::testing::MatchesRegex("zarn_vantor_audit_vault_[0-9]{8}_[0-9]{6}\\.pdf"));
  auto today = state::vault_rollover::today_audit_path(app.app());
  ASSERT_TRUE(today.has_value());
  PdfFile file{std::filesystem::path(dest("today.pdf"))};
  EXPECT_EQ(file.check().status, 0);
  auto text = file.text();
  EXPECT_THAT(text, HasSubstr("VERIFIED [OK]"));
  EXPECT_THAT(text, HasSubstr("audit.test.two"));
  // The file is read again after the export, so this also requires that exporting left today's
  // chain file unchanged.
  EXPECT_THAT(text, HasSubstr(crypto::sha256_hex(*fsx::read_file(*today))));
}

TEST_F(VaultExports, SessionLogExportMapsTodaysRows) {
  const std::string id = "chat_20250101_0001";
  // Three rows belong to the session and one to another. The "elsewhere" direction maps to no
  // role, so that row tests the difference between rows found and messages shown.
  const std::string rows[] = {
      R"({"sessionId":")" + id + R"(","timestampMs":1,"direction":"user_to_local","content":"question"})",
      R"({"sessionId":")" + id + R"(","timestampMs":2,"direction":"rag_retrieval","content":"doc text"})",
      R"({"sessionId":")" + id + R"(","timestampMs":3,"direction":"elsewhere","content":"hidden"})",
      R"({"sessionId":"other_session_01","timestampMs":4,"direction":"user_to_local"})",
  };
  for (const auto& row : rows) ASSERT_TRUE(state::interaction_log::append(app.app(), row).has_value());
  // A row an older build stored, which no reader reads, is carried as stored.
  const std::string unreadable = R"({"sessionId":")" + id + R"(","timestampMs":5,"content":"\ud800"})";
  auto today = state::vault_rollover::today_interaction_path(app.app());
  ASSERT_TRUE(today.has_value());
  // The line is added by rewriting the file, without going through append(). This must follow the
  // append() calls, as it reads back the content they stored.
  ASSERT_TRUE(fsx::atomic_write(*today, *fsx::read_file(*today) + unreadable + "\n").has_value());
  // The destination travels in the request, so these exports need no queued dialog answer.
  auto req = [&](std::string format, std::string path, std::string session) {
    return Json{{"request",
                 {{"sessionId", session},
                  {"sessionTitle", "T"},
                  {"sessionCreatedMs", 0},
                  {"format", format},
                  {"locale", "en"},
                  {"exporterName", ""},
                  {"destPath", path}}}};
  };
  // The mixed case of "TxT" checks that the format name is matched without regard to case; the
  // result reports it as "txt".
  auto r = app.call("interaction_log_export_session", req("TxT", dest("log.txt"), id));
  ASSERT_TRUE(r.has_value()) << r.error();
  auto text = *fsx::read_file(dest("log.txt"));
  // rowCount is 4: the session's three appended rows plus the unreadable one, without the other
  // session's row. The text reports 3 messages, because the "elsewhere" row is counted as a row
  // but not shown.
  EXPECT_EQ(dump_compact(*r), R"({"format":"txt","bytesWritten":)" + std::to_string(text.size()) +
                                  R"(,"rowCount":4,"placeholderCount":0})");
  EXPECT_THAT(text, HasSubstr("INTERACTION LOG (VAULT B)"));
  EXPECT_THAT(text, HasSubstr("  Messages    : 3\n"));
  EXPECT_THAT(text, HasSubstr("[unreadable]  invalid text at `content`: a lone surrogate (\\ud800-\\udfff) is not "
                              "Unicode text\n  " + unreadable + "\n"));
  EXPECT_THAT(text, HasSubstr("  rag\n  [RAG context]\n  doc text\n"));
  EXPECT_THAT(text, Not(HasSubstr("hidden")));

  r = app.call("interaction_log_export_session", req("PDF", dest("log.pdf"), id));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["format"], "pdf");
  EXPECT_EQ((*r)["placeholderCount"], 0);
  PdfFile file{std::filesystem::path(dest("log.pdf"))};
  EXPECT_EQ(file.check().status, 0);
  EXPECT_THAT(file.text(), HasSubstr("Interaction Log Export (Vault B)"));

  // Both the format and the session id are bad here, and the format error must win. The next call
  // has a valid format, so the id error comes through.
  EXPECT_EQ(app.call("interaction_log_export_session", req("docx", dest("x"), "bad")).error(), "invalid_format");
  EXPECT_EQ(app.call("interaction_log_export_session", req("txt", dest("x"), "bad")).error(), "invalid_id_length");
  // The NUL is added as a one-character string, because appending the literal "\0" would add
  // nothing. The path must be refused, not cut short at the NUL.
  EXPECT_EQ(app.call("interaction_log_export_session", req("txt", dest("x") + std::string(1, '\0'), id)).error(),
            "Failed to write export file: file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace zv::commands
