// What a line of the audit chain may be: one seal. The one exception is what
// an older writer's crash left: the start of a seal as the writer writes it,
// glued in front of the next seal. Any other bytes in a line, and a line past
// what a seal holds, are a break wherever the line stands: the check says so
// in the process that had found the day whole and after it, self-healing
// leaves its review note, and the next seal is taken all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/sealed_lines.h"
#include "fakes/vault_clock.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"
#include "state/vault_records.h"

namespace zv::state::audit_vault {
namespace {

using testing::FakeApp;
using testing::kMar7Noon;
using testing::line_after;
using testing::line_of;
using testing::slurp;
using testing::spit;
using testing::VaultClock;
namespace fs = std::filesystem;

const std::string kZ64(kEmptyChainHash);

fs::path chain_file(FakeApp& f) { return f.data_dir() / "vault" / "hot" / "audit-chain-2025-03-07.jsonl"; }
fs::path review_note(FakeApp& f) { return f.data_dir() / "recovery" / "audit-vault-review-required.txt"; }

AuditEntry sealed(FakeApp& f, const std::string& event) {
  auto r = seal(f.app(), AuditSealRequest{.event_type = event});
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.has_value() ? r->entry : AuditEntry{};
}

// A day of four seals, checked whole once, so that the process remembers it
// whole: a check after a change must see the change.
std::vector<AuditEntry> four_seals_checked(FakeApp& f) {
  std::vector<AuditEntry> seals;
  for (const char* event : {"audit.one", "audit.two", "audit.three", "audit.four"}) seals.push_back(sealed(f, event));
  EXPECT_TRUE(*verify(f.app()));
  return seals;
}

// Whether the independent reader of the published line format finds the
// day whole, from its files alone.
bool independent_reader_accepts(FakeApp& f) {
  // The interpreter itself, found once: a version manager's wrapper in front
  // of it can take a second a start on a busy machine.
  static const std::string python = [] {
    std::string path;
    if (FILE* p = ::popen("python3 -c 'import sys; print(sys.executable, end=\"\")'", "r")) {
      char buf[4096];
      while (size_t n = std::fread(buf, 1, sizeof buf, p)) path.append(buf, n);
      ::pclose(p);
    }
    return path.empty() ? std::string("python3") : path;
  }();
  const fs::path hot = f.data_dir() / "vault" / "hot";
  const std::string cmd = "'" + python + "' " ZV_SOURCE_DIR "/tests/blackbox/check_audit_chain.py '" +
                          (hot / "audit-chain-2025-03-07.jsonl").string() + "' '" +
                          (hot / "audit-anchor-2025-03-07.bin").string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The file's lines, each without its line feed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

std::vector<std::string> events_read(FakeApp& f) {
  auto all = read_all(f.app());
  EXPECT_TRUE(all.has_value()) << all.error();
  std::vector<std::string> events;
  if (all) {
    for (const auto& e : *all) events.push_back(e.event_type);
  }
  std::sort(events.begin(), events.end());
  return events;
}

// Whether self-healing found the day clean, and its review note is there
// exactly when it did not.
bool healed_clean(FakeApp& f) {
  auto report = f.call("run_self_healing");
  EXPECT_TRUE(report.has_value()) << report.error();
  const bool clean = report.has_value() && (*report)["auditVaultClean"] == true;
  EXPECT_EQ(fs::exists(review_note(f)), !clean);
  return clean;
}

// The line an older writer was writing when it was killed: it links to
// `previous`, its texts hold a character of two bytes and an escape.
std::string killed_line(const std::string& previous) {
  return line_of(line_after(previous, "audit.k\xc3\xbcndigung \"now\""));
}
std::string torn(const std::string& previous, size_t cut) { return killed_line(previous).substr(0, cut); }
size_t cut_at(const std::string& previous, std::string_view inside, size_t past) {
  return killed_line(previous).find(inside) + past;
}

TEST(ChainLines, OnlyASealsTornStartGluedInFrontOfASealReadsAsThatSeal) {
  VaultClock clock(kMar7Noon);
  struct Fragment {
    const char* name;
    // The bytes glued in front of a seal that links to `previous`.
    std::function<std::string(const std::string& previous)> bytes;
    bool crash;
  };
  const Fragment fragments[] = {
      // Bytes of the shape of a seal's start, by hand.
      {"a record of another shape",
       [](const std::string&) {
         return std::string(R"({"schemaVersion":1,"eventType":"audit.profile.login_failed",)"
                            R"("note":"inserted by hand, never sealed")");
       },
       false},
      {"a key out of its order",
       [](const std::string&) { return std::string(R"({"schemaVersion":1,"timestampMs":1741348800000)"); }, false},
      {"a value not of its form",
       [](const std::string&) { return std::string(R"({"schemaVersion":1,"eventType":"audit.a","timestampMs":"17)"); },
       false},
      {"a hash in capitals",
       [](const std::string& p) {
         std::string t = torn(p, cut_at(p, "\"deviceHash\"", 30));
         for (size_t i = t.size() - 10; i < t.size(); ++i) t[i] = static_cast<char>(std::toupper(t[i]));
         return t;
       },
       false},
      {"a time stamp's hash not its own",
       [](const std::string& p) {
         std::string t = torn(p, cut_at(p, "\"payloadHash\"", 0));
         t.replace(t.find("1741348800000"), 13, "1741348800001");
         return t;
       },
       false},
      {"a link to another seal", [](const std::string&) { return torn(kZ64, cut_at(kZ64, "\"riskTier\"", 0)); }, false},
      {"a text's control unescaped",
       [](const std::string& p) { return torn(p, cut_at(p, "\"eventType\"", 20)) + "\t"; }, false},
      // Two seal openings: two torn writes, or a whole line put in front of a torn one.
      {"two torn starts", [](const std::string& p) { return torn(p, 30) + torn(p, 60); }, false},
      {"a whole seal, then a torn start",
       [](const std::string& p) { return line_of(line_after(p, "audit.put")) + torn(p, 30); }, false},
      {"a whole seal", [](const std::string& p) { return line_of(line_after(p, "audit.put")); }, false},
      // What an older writer killed inside its line left, cut anywhere.
      {"its first byte", [](const std::string& p) { return torn(p, 1); }, true},
      {"inside a key", [](const std::string& p) { return torn(p, 20); }, true},
      {"inside a character", [](const std::string& p) { return torn(p, cut_at(p, "\xc3\xbc", 1)); }, true},
      {"inside an escape", [](const std::string& p) { return torn(p, cut_at(p, "\\\"now", 1)); }, true},
      {"inside the link", [](const std::string& p) { return torn(p, cut_at(p, "\"previousHash\"", 30)); }, true},
      {"all but its closing brace", [](const std::string& p) { return torn(p, killed_line(p).size() - 1); }, true},
  };
  for (const size_t at : {size_t{1}, size_t{3}}) {
    for (const auto& fragment : fragments) {
      SCOPED_TRACE(std::string(fragment.name) + (at == 3 ? ", in front of the last line" : ", in front of line 2"));
      FakeApp f;
      const auto seals = four_seals_checked(f);
      auto lines = lines_of(slurp(chain_file(f)));
      lines[at] = fragment.bytes(seals[at - 1].seal_hash) + lines[at];
      std::string text;
      for (const auto& line : lines) text += line + "\n";
      spit(chain_file(f), text);

      EXPECT_EQ(*verify(f.app()), fragment.crash);
      EXPECT_EQ(independent_reader_accepts(f), fragment.crash);
      std::vector<std::string> read = {"audit.four", "audit.one", "audit.three", "audit.two"};
      if (!fragment.crash) std::erase(read, seals[at].event_type);
      EXPECT_EQ(events_read(f), read);
      EXPECT_EQ(healed_clean(f), fragment.crash);
      // The next seal is taken either way, and a break stays one.
      const AuditEntry next = sealed(f, "audit.next");
      if (fragment.crash) {
        EXPECT_EQ(next.previous_hash, seals[3].seal_hash);
      }
      EXPECT_EQ(*verify(f.app()), fragment.crash);
    }
  }
}

// A torn start is told at every byte it may be cut at, and only linked to
// the seal its writer linked it to; the whole line is no torn start.
TEST(ChainLines, ATornSealsStartIsToldAtEveryCut) {
  AuditEntry e = line_after(std::string(64, 'a'), "audit.k\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80 \"q\" \\ \x01\x7f\n");
  e.payload_hash = "a text, not a hash: \"\xd7\x90\"";
  const std::string line = line_of(e);
  const size_t link = line.find("\"previousHash\":\"") + 16;
  for (size_t cut = 1; cut < line.size(); ++cut) {
    const std::string start = line.substr(0, cut);
    EXPECT_TRUE(vault_records::torn_seal_start(start, e.previous_hash)) << cut << ": " << start;
    EXPECT_EQ(vault_records::torn_seal_start(start, std::string(64, 'b')), cut <= link) << cut << ": " << start;
  }
  EXPECT_FALSE(vault_records::torn_seal_start(line, e.previous_hash));
  EXPECT_FALSE(vault_records::torn_seal_start("", e.previous_hash));
}

// A line longer than any seal, at the day's end (with or without its line
// end) or between two seals: every reader reads past it without holding it.
// It is a break, in the process that had found the day whole and in a check
// afresh, and self-healing leaves its note. It is kept as it is, ended when
// it lacked its line end, and the next seal is taken after it and read back.
TEST(ChainLines, ALinePastWhatASealHoldsIsABreakAndTheNextSealIsTaken) {
  VaultClock clock(kMar7Noon);
  const std::string junk(kMaxSealLineBytes + (1u << 20), 'j');
  struct Case {
    const char* name;
    size_t after;  // the seals before it
    bool ended;
  };
  const Case cases[] = {
      {"at the end, ended", 4, true},
      {"at the end, without its line end", 4, false},
      {"between two seals", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    const auto seals = four_seals_checked(f);
    const std::string whole = slurp(chain_file(f));
    const auto lines = lines_of(whole);
    std::string before, after;
    for (size_t i = 0; i < lines.size(); ++i) (i < c.after ? before : after) += lines[i] + "\n";
    spit(chain_file(f), before + junk + (c.ended ? "\n" : "") + after);

    EXPECT_FALSE(*verify(f.app()));
    EXPECT_FALSE(independent_reader_accepts(f));
    EXPECT_FALSE(healed_clean(f));
    const AuditEntry next = sealed(f, "audit.next");
    EXPECT_EQ(next.previous_hash, seals[3].seal_hash);
    EXPECT_EQ(slurp(chain_file(f)), before + junk + "\n" + after + line_of(next) + "\n");
    auto page = read_tail(f.app(), 10, std::nullopt);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->size(), 5u);
    EXPECT_FALSE(*verify(f.app()));
  }
}

}  // namespace
}  // namespace zv::state::audit_vault
