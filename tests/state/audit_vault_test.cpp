#include "state/audit_json.h"
#include "state/audit_vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/read_only_folder.h"
#include "fakes/sealed_lines.h"
#include "fakes/small_disk.h"
#include "fakes/vault_clock.h"
#include "base/fs_util.h"
#include "state/kernel_log.h"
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

fs::path hot(FakeApp& f) { return f.data_dir() / "vault" / "hot"; }
fs::path chain_file(FakeApp& f) { return hot(f) / "audit-chain-2025-03-07.jsonl"; }
fs::path anchor_file(FakeApp& f) { return hot(f) / "audit-anchor-2025-03-07.bin"; }
fs::path receipt_file(FakeApp& f) { return hot(f) / "close_receipt-2025-03-07.bin"; }

AuditEntry sealed(FakeApp& f, const std::string& event) {
  auto r = seal(f.app(), AuditSealRequest{.event_type = event});
  EXPECT_TRUE(r.has_value()) << r.error();
  return r->entry;
}


TEST(AuditSeal, EightThreadsLeaveOneUnbrokenChain) {
  FakeApp f;
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  std::vector<std::vector<uint64_t>> positions(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.test.t" + std::to_string(t)});
        ASSERT_TRUE(r.has_value()) << r.error();
        positions[t].push_back(r->chain_position);
      }
    });
  }
  for (auto& th : threads) th.join();

  std::set<uint64_t> all;
  for (auto& p : positions) all.insert(p.begin(), p.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.rbegin(), uint64_t{kThreads * kEach - 1});

  auto ok = verify(f.app());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(*ok);

  // The independent recomputation from the files alone agrees.
  fs::path dir = hot(f);
  std::string chain, anchor;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("audit-chain-")) chain = e.path().string();
    if (name.starts_with("audit-anchor-")) anchor = e.path().string();
  }
  std::string cmd = "python3 " ZV_SOURCE_DIR "/tests/blackbox/check_audit_chain.py '" + chain + "' '" + anchor + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);

  // Every seal is mirrored once into the kernel log, after its header.
  std::string log = slurp(f.data_dir() / "logs" / "kernel-log.md");
  EXPECT_TRUE(log.starts_with(kernel_log::kHeader));
  size_t sections = 0;
  for (size_t at = 0; (at = log.find("\n## ", at)) != std::string::npos; ++at) ++sections;
  EXPECT_EQ(sections, size_t{kThreads * kEach});
}

TEST(AuditSeal, FillsAbsentFieldsAndStoresGivenOnesVerbatim) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.test.first"});
  ASSERT_TRUE(r.has_value()) << r.error();
  const AuditEntry& e = r->entry;
  EXPECT_EQ(e.device_hash, "756b1bc2289ed0d6b2919fdc851b4228b8fa2e99bb904d0ed72054abbe3e2848");
  EXPECT_EQ(e.authenticator_hash, hash_text("local-unknown"));
  EXPECT_EQ(e.active_model_hash, hash_text("model:none"));
  EXPECT_EQ(e.route_model_hash, hash_text("route:local"));
  EXPECT_EQ(e.payload_hash, hash_text("{}"));
  EXPECT_EQ(e.timestamp_ms, 1741348800000u);
  EXPECT_EQ(e.timestamp_hash, hash_text("1741348800000"));
  EXPECT_EQ(e.previous_hash, kZ64);
  EXPECT_EQ(e.risk_tier, "low");
  EXPECT_TRUE(e.approved);
  EXPECT_EQ(r->chain_position, 0u);
  EXPECT_EQ(slurp(chain_file(f)), line_of(e) + "\n");
  EXPECT_EQ(r->bytes_written, line_of(e).size() + 1);
  EXPECT_EQ(slurp(anchor_file(f)), e.seal_hash);

  ::setenv("HOSTNAME", "studio", 1);
  auto given = seal(f.app(), AuditSealRequest{.event_type = "audit.ünï",
                                              .profile_id = "",
                                              .payload_hash = "{\"plain\":\"text\"}",
                                              .risk_tier = "high",
                                              .approved = false});
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->entry.device_hash, hash_text("linux|x86_64|studio"));
  EXPECT_EQ(given->entry.authenticator_hash, hash_text(""));
  EXPECT_EQ(given->entry.payload_hash, "{\"plain\":\"text\"}");
  EXPECT_EQ(given->entry.previous_hash, e.seal_hash);
  EXPECT_EQ(given->chain_position, 1u);
  EXPECT_EQ(given->bytes_written, line_of(given->entry).size() + 1);  // bytes, not characters
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(sealed(f, "audit.x").device_hash, hash_text("linux|x86_64|"));
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  EXPECT_TRUE(*verify(f.app()));
}

TEST(AuditSeal, LinksPastCorruptLinesAndCountsThem) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  AuditEntry good = line_after(kZ64, "audit.a");
  AuditEntry short_hash = line_after(good.seal_hash, "audit.b");
  short_hash.seal_hash.pop_back();
  spit(chain_file(f), "\n" + line_of(good) + "\r\n  \n" + line_of(short_hash) + "\r\n{\"torn\":\n");
  auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.c"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->entry.previous_hash, good.seal_hash);
  EXPECT_EQ(r->chain_position, 3u);

  spit(chain_file(f), "\n \n");
  r = seal(f.app(), AuditSealRequest{.event_type = "audit.d"});
  EXPECT_EQ(r->entry.previous_hash, kZ64);
  EXPECT_EQ(r->chain_position, 0u);

  // A line that is not UTF-8 is one that does not parse: counted, never
  // the reason no seal can be made that day.
  spit(chain_file(f), line_of(good) + "\n\xff\xfe\n");
  r = seal(f.app(), AuditSealRequest{.event_type = "audit.e"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->entry.previous_hash, good.seal_hash);
  EXPECT_EQ(r->chain_position, 2u);
}

TEST(AuditSeal, LinksToTheFileAsItIsNotAsThisProcessLeftIt) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  sealed(f, "audit.a");
  AuditEntry b = sealed(f, "audit.b");
  AuditEntry c = sealed(f, "audit.c");
  EXPECT_EQ(c.previous_hash, b.seal_hash);

  // The last line rewritten in place, the file keeping its size.
  std::string whole = slurp(chain_file(f));
  std::string other = c.seal_hash;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  whole.replace(whole.rfind(c.seal_hash), other.size(), other);
  spit(chain_file(f), whole);
  auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.d"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->entry.previous_hash, other);
  EXPECT_EQ(r->chain_position, 3u);

  // Lines removed.
  spit(chain_file(f), line_of(b) + "\n");
  r = seal(f.app(), AuditSealRequest{.event_type = "audit.e"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->entry.previous_hash, b.seal_hash);
  EXPECT_EQ(r->chain_position, 1u);
  AuditEntry g = sealed(f, "audit.g");
  EXPECT_EQ(g.previous_hash, r->entry.seal_hash);
}

TEST(AuditSeal, BeforeTheEpochSealsTimeZeroOnDayZero) {
  FakeApp f;
  VaultClock clock(-5000);
  auto e = sealed(f, "audit.old");
  EXPECT_EQ(e.timestamp_ms, 0u);
  EXPECT_EQ(e.timestamp_hash, hash_text("0"));
  EXPECT_TRUE(fs::exists(hot(f) / "audit-chain-1970-01-01.jsonl"));
}

TEST(AuditSeal, CreatesThePrivateDataDirectoryAndReportsWriteFailures) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  sealed(f, "audit.a");
  struct stat st {};
  ASSERT_EQ(::stat(f.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  if (::geteuid() != 0) {
    fs::permissions(chain_file(f), fs::perms::owner_read);
    auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.b"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to open audit chain: Permission denied")) << r.error();
  }
}

TEST(AuditSeal, KernelLogFailureDoesNotFailTheSeal) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  spit(f.data_dir() / "logs", "a file where the directory belongs");
  EXPECT_FALSE(kernel_log::ensure(f.app()).has_value());
  auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.a"});
  EXPECT_TRUE(r.has_value());
}

// A seal on a full disk lands whole or leaves nothing: it fails, the chain
// and the anchor stay as they were and still verify, and once space returns
// the same seal is recorded once. A full disk fails a new file (the anchor's)
// while a short append still fits the chain file's last block.
TEST(AuditSeal, AFullDiskFailsTheSealWholeAndTheRetryRecordsItOnce) {
  const std::string enospc = fsx::os_error(ENOSPC);
  struct Case {
    const char* name;
    bool sealed_before;   // the day has a line already
    size_t block_room;    // blank lines leave the chain file this much room in its block (0: none added)
    std::string error;
  };
  const Case cases[] = {
      {"the anchor cannot follow the line", true, 0, "Failed to write audit anchor: " + enospc},
      {"the line runs past its block", true, 8, "Failed to write audit chain: " + enospc},
      {"the day's first line finds no room", false, 0, "Failed to write audit chain: " + enospc},
  };
  for (const auto& c : cases) {
    FakeApp f;
    VaultClock clock(kMar7Noon);
    testing::ScopedSmallDisk disk(f.data_dir(), 64 * 1024);
    if (!disk.ready()) GTEST_SKIP() << "a disk of its own needs root";
    if (c.sealed_before) sealed(f, "audit.a");
    if (c.block_room) {
      std::string text = slurp(chain_file(f));
      spit(chain_file(f), text + std::string(4096 - text.size() - c.block_room, '\n'));
    }
    const std::string chain_before = c.sealed_before ? slurp(chain_file(f)) : "";
    const std::string anchor_before = c.sealed_before ? slurp(anchor_file(f)) : "";

    disk.fill();
    auto failed = seal(f.app(), AuditSealRequest{.event_type = "audit.b"});
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error(), c.error) << c.name;
    EXPECT_EQ(fs::exists(chain_file(f)), c.sealed_before) << c.name;
    EXPECT_EQ(fs::exists(anchor_file(f)), c.sealed_before) << c.name;
    if (c.sealed_before) {
      EXPECT_EQ(slurp(chain_file(f)), chain_before) << c.name;
      EXPECT_EQ(slurp(anchor_file(f)), anchor_before) << c.name;
    }
    EXPECT_TRUE(verify(f.app()).value_or(false)) << c.name;

    disk.free_space();
    EXPECT_TRUE(verify(f.app()).value_or(false)) << c.name;
    sealed(f, "audit.b");
    std::vector<std::string> events;
    const auto entries = read_all(f.app());
    ASSERT_TRUE(entries.has_value()) << entries.error();
    for (const auto& e : *entries) events.push_back(e.event_type);
    const std::vector<std::string> once =
        c.sealed_before ? std::vector<std::string>{"audit.a", "audit.b"} : std::vector<std::string>{"audit.b"};
    EXPECT_EQ(events, once) << c.name;
    EXPECT_TRUE(verify(f.app()).value_or(false)) << c.name;
  }
}

// A vault folder that cannot be written fails the seal the page asks for, in
// both of its forms, whatever the file modes say to root: the command answers
// the vault's reason, the chain and its anchor stay as they were and verify,
// no meta line is kept, and once the folder is writable the same request
// seals once.
TEST(AuditSeal, AReadOnlyVaultFolderFailsTheSealAndTheRetryRecordsItOnce) {
  const std::string erofs = fsx::os_error(EROFS);
  struct Case {
    const char* name;
    bool sealed_before;
    Json request;
  };
  const Case cases[] = {
      {"a hashed payload after a seal", true, {{"eventType", "audit.ai_runtime.model_deleted"}, {"payloadHash", "h"}}},
      {"a readable payload after a seal", true,
       {{"eventType", "audit.rag.reindex_started"}, {"payload", {{"corpus_id", "c1"}}}}},
      {"the day's first seal", false, {{"eventType", "audit.interaction_log.session_deleted"}, {"payloadHash", "h"}}},
  };
  for (const auto& c : cases) {
    FakeApp f;
    VaultClock clock(kMar7Noon);
    if (c.sealed_before) sealed(f, "audit.a");
    fs::create_directories(hot(f));
    const std::string chain_before = c.sealed_before ? slurp(chain_file(f)) : "";
    const std::string anchor_before = c.sealed_before ? slurp(anchor_file(f)) : "";
    {
      testing::ScopedReadOnlyFolder read_only(hot(f));
      if (!read_only.ready()) GTEST_SKIP() << "a read-only mount of its own needs root";
      auto failed = f.call("seal_audit_event", {{"request", c.request}});
      ASSERT_FALSE(failed.has_value()) << c.name;
      EXPECT_EQ(failed.error(), Json("Failed to open audit chain: " + erofs)) << c.name;
    }
    EXPECT_EQ(fs::exists(chain_file(f)), c.sealed_before) << c.name;
    if (c.sealed_before) {
      EXPECT_EQ(slurp(chain_file(f)), chain_before) << c.name;
      EXPECT_EQ(slurp(anchor_file(f)), anchor_before) << c.name;
    }
    EXPECT_FALSE(fs::exists(hot(f) / "audit-meta-2025-03-07.jsonl")) << c.name;
    EXPECT_TRUE(verify(f.app()).value_or(false)) << c.name;

    ASSERT_TRUE(f.call("seal_audit_event", {{"request", c.request}}).has_value()) << c.name;
    const auto entries = read_all(f.app());
    ASSERT_TRUE(entries.has_value()) << entries.error();
    std::vector<std::string> events;
    for (const auto& e : *entries) events.push_back(e.event_type);
    std::vector<std::string> once = {c.request["eventType"].get<std::string>()};
    if (c.sealed_before) once.insert(once.begin(), "audit.a");
    EXPECT_EQ(events, once) << c.name;
    EXPECT_TRUE(verify(f.app()).value_or(false)) << c.name;
  }
}

struct VerifyCase {
  const char* name;
  // Builds today's files from three good linked lines a, b, c.
  std::function<void(FakeApp&, const std::vector<AuditEntry>&)> setup;
  bool expected;
};

TEST(AuditVerify, AnswersByTheChainAnchorAndReceipt) {
  auto put = [](FakeApp& f, const std::vector<AuditEntry>& ls, const char* sep = "\n") {
    std::string s;
    for (auto& e : ls) s += line_of(e) + sep;
    spit(chain_file(f), s);
  };
  auto anchor = [](FakeApp& f, std::string text) { spit(anchor_file(f), text); };
  std::vector<VerifyCase> cases = {
      {"no chain, no anchor", [](FakeApp&, auto&) {}, true},
      {"no chain, an anchor", [&](FakeApp& f, auto&) { anchor(f, kZ64); }, false},
      {"blank chain, wrong anchor", [&](FakeApp& f, auto&) { spit(chain_file(f), "\n  \n"); anchor(f, "x"); }, true},
      {"intact with anchor", [&](FakeApp& f, auto& l) { put(f, l); anchor(f, l[2].seal_hash); }, true},
      {"intact, no anchor, no receipt", [&](FakeApp& f, auto& l) { put(f, l); }, true},
      {"anchor with blanks and line feed", [&](FakeApp& f, auto& l) { put(f, l); anchor(f, " " + l[2].seal_hash + "\n"); }, true},
      {"CR LF lines", [&](FakeApp& f, auto& l) { put(f, l, "\r\n"); anchor(f, l[2].seal_hash); }, true},
      {"anchor of 63 characters", [&](FakeApp& f, auto& l) { put(f, l); anchor(f, l[2].seal_hash.substr(1)); }, false},
      {"stale anchor, no receipt", [&](FakeApp& f, auto& l) { put(f, l); anchor(f, l[1].seal_hash); }, false},
      {"stale anchor, receipt holds last",
       [&](FakeApp& f, auto& l) {
         put(f, l);
         anchor(f, l[1].seal_hash);
         spit(receipt_file(f), l[2].seal_hash + "|1741348800000");
       },
       true},
      {"empty-chain anchor, receipt without bar",
       [&](FakeApp& f, auto& l) {
         put(f, l);
         anchor(f, kZ64);
         spit(receipt_file(f), " " + l[2].seal_hash + "\n");
       },
       true},
      {"no anchor, empty receipt", [&](FakeApp& f, auto& l) { put(f, l); spit(receipt_file(f), ""); }, false},
      // What a seal killed inside its line leaves, which the next seal cuts.
      {"torn last line",
       [&](FakeApp& f, auto& l) {
         put(f, l);
         std::ofstream(chain_file(f), std::ios::app) << "{\"schemaVersion\":1";
       },
       true},
      // The last whole seal's own anchor write never happened: the anchor
      // names the seal before it, so no seal past the whole lines was
      // acknowledged, and the receipt vouches for the last of them.
      {"torn last line after a seal whose anchor write never happened, a receipt of that seal",
       [&](FakeApp& f, auto& l) {
         put(f, l);
         std::ofstream(chain_file(f), std::ios::app) << line_of(line_after(l[2].seal_hash, "audit.d")).substr(0, 40);
         anchor(f, l[1].seal_hash);
         spit(receipt_file(f), l[2].seal_hash + "|1741348800000");
       },
       true},
      // Bytes without a line end that no seal's write leaves: kept, a break.
      {"bytes of another shape at the end",
       [&](FakeApp& f, auto& l) {
         put(f, l);
         anchor(f, l[2].seal_hash);
         std::ofstream(chain_file(f), std::ios::app) << "{\"schemaVersion\":1,\"note\":\"by hand";
       },
       false},
      // Kept by the next seal, as the anchor may name a seal it held: a break.
      {"torn last line, the anchor past the whole lines",
       [&](FakeApp& f, auto& l) {
         put(f, {l[0], l[1]});
         std::ofstream(chain_file(f), std::ios::app) << line_of(l[2]).substr(0, 40);
         anchor(f, l[2].seal_hash);
       },
       false},
      // Nor does an earlier receipt that names the last whole line mend it.
      {"torn last line, the anchor past the whole lines, a receipt of the last",
       [&](FakeApp& f, auto& l) {
         put(f, {l[0], l[1]});
         std::ofstream(chain_file(f), std::ios::app) << line_of(l[2]).substr(0, 40);
         anchor(f, l[2].seal_hash);
         spit(receipt_file(f), l[1].seal_hash + "|1741348800000");
       },
       false},
      {"torn line between two seals",
       [&](FakeApp& f, auto& l) {
         spit(chain_file(f), line_of(l[0]) + "\n" + line_of(l[1]).substr(0, 40) + "\n" + line_of(l[1]) + "\n");
       },
       false},
      {"middle line restarts",
       [&](FakeApp& f, auto& l) {
         AuditEntry r = line_after(kZ64, "audit.other");
         put(f, {l[0], r, line_after(r.seal_hash, "audit.z")});
       },
       false},
      {"tamper event restarts",
       [&](FakeApp& f, auto& l) {
         AuditEntry r = line_after(kZ64, std::string(kTamperDetectedEvent));
         put(f, {l[0], l[1], r, line_after(r.seal_hash, "audit.z")});
       },
       true},
      {"risk tier, approval and time are not sealed",
       [&](FakeApp& f, auto& l) {
         auto m = l;
         m[1].risk_tier = "high";
         m[1].approved = false;
         m[1].timestamp_ms = 5;
         put(f, m);
       },
       true},
      {"event type is sealed",
       [&](FakeApp& f, auto& l) {
         auto m = l;
         m[1].event_type = "audit.b2";
         put(f, m);
       },
       false},
      {"unreadable line",
       [&](FakeApp& f, auto& l) { spit(chain_file(f), line_of(l[0]) + "\nnot json\n"); },
       false},
  };
  for (const auto& c : cases) {
    FakeApp f;
    VaultClock clock(kMar7Noon);
    AuditEntry a = line_after(kZ64, "audit.a");
    AuditEntry b = line_after(a.seal_hash, "audit.b");
    AuditEntry d = line_after(b.seal_hash, "audit.c");
    c.setup(f, {a, b, d});
    auto r = verify(f.app());
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(AuditRecovery, RollsTheAnchorOverOnlyAnInterruptedSeal) {
  struct Case {
    const char* name;
    int anchor_line;  // index into a, b, c; -1 writes an unknown hash
    bool torn = false;
    bool caught_up;
  };
  const Case cases[] = {
      {"anchor one line behind", 1, false, true},
      {"anchor current", 2, false, false},
      {"anchor two lines behind", 0, false, false},
      {"anchor names no line", -1, false, false},
      // The torn line is cut first: the anchor is one behind the whole lines.
      {"one behind, and a torn line after it", 1, true, true},
  };
  for (const auto& c : cases) {
    FakeApp f;
    VaultClock clock(kMar7Noon);
    AuditEntry a = line_after(kZ64, "audit.a");
    AuditEntry b = line_after(a.seal_hash, "audit.b");
    AuditEntry d = line_after(b.seal_hash, "audit.c");
    const AuditEntry* ls[] = {&a, &b, &d};
    spit(chain_file(f), line_of(a) + "\n" + line_of(b) + "\n" + line_of(d) + "\n" + (c.torn ? "{\"schema" : ""));
    std::string anchor = c.anchor_line < 0 ? std::string(64, 'f') : ls[c.anchor_line]->seal_hash;
    spit(anchor_file(f), anchor);
    auto r = recover_interrupted_seal(f.app());
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.caught_up) << c.name;
    EXPECT_EQ(slurp(anchor_file(f)), c.caught_up ? d.seal_hash : anchor) << c.name;
    EXPECT_EQ(*verify(f.app()), c.caught_up || c.anchor_line == 2) << c.name;
    std::string log = slurp(f.data_dir() / "logs" / "kernel-log.md");
    EXPECT_EQ(log.find(kernel_log::kAnchorCaughtUp) != std::string::npos, c.caught_up) << c.name;
  }
}

TEST(AuditRecovery, RemovesTemporaryFilesOfProcessesThatAreGone) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string gone = std::to_string(child), self = std::to_string(::getpid());
  const fs::path stale[] = {hot(f) / ("audit-anchor-2025-03-07.bin.tmp-" + gone + "-3"),
                            f.data_dir() / "vault" / ("chrono_state.json.tmp-" + gone + "-0"),
                            f.data_dir() / ("reze-state.json.new-" + gone + "-1")};
  const fs::path kept[] = {hot(f) / ("audit-anchor-2025-03-07.bin.tmp-" + self + "-0"),
                           hot(f) / "audit-anchor-2025-03-07.bin.tmp-x-1", hot(f) / "notes.tmp-1"};
  for (const auto& p : stale) spit(p, "x");
  for (const auto& p : kept) spit(p, "x");
  ASSERT_TRUE(recover_interrupted_seal(f.app()).has_value());
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// Checks of one day in a row answer from one reading while the file stays
// as it was; any change to it since, by this process's seals or by anyone
// else, is judged afresh.
TEST(AuditVerify, ALaterCheckSeesWhatChangedSinceAnEarlierOne) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  sealed(f, "audit.a");
  sealed(f, "audit.b");
  EXPECT_TRUE(*verify(f.app()));
  AuditEntry c = sealed(f, "audit.c");
  EXPECT_TRUE(*verify(f.app()));
  const std::string whole = slurp(chain_file(f));

  // A line edited after the check.
  std::string edited = whole;
  edited.replace(edited.find("audit.b"), 7, "audit.bb");
  spit(chain_file(f), edited);
  EXPECT_FALSE(*verify(f.app()));
  spit(chain_file(f), whole);
  EXPECT_TRUE(*verify(f.app()));

  // Lines another process appended: one that links, then one that does not.
  AuditEntry d = line_after(c.seal_hash, "audit.d");
  std::ofstream(chain_file(f), std::ios::app) << line_of(d) << "\n";
  spit(anchor_file(f), d.seal_hash);
  EXPECT_TRUE(*verify(f.app()));
  AuditEntry stray = line_after(c.seal_hash, "audit.stray");
  std::ofstream(chain_file(f), std::ios::app) << line_of(stray) << "\n";
  spit(anchor_file(f), stray.seal_hash);
  EXPECT_FALSE(*verify(f.app()));
  // This process's next seal links to the stray line: the chain stays broken.
  sealed(f, "audit.e");
  EXPECT_FALSE(*verify(f.app()));
}

// A seal killed inside its line leaves the line's first bytes without a line
// end. The next seal, or the next start's recovery before it, cuts them,
// wherever the line was cut: the seal is read back and the day verifies as it
// did before the kill, and the check says so already before the repair. A
// line whole but for its line end is ended and kept, its anchor caught up.
TEST(AuditTornTail, ASealAfterALineCutAnywhereIsReadBackAndTheDayVerifies) {
  VaultClock clock(kMar7Noon);
  struct Cut {
    const char* name;
    std::function<size_t(const std::string& line)> at;
  };
  // The line the killed seal was writing holds characters of two bytes.
  const Cut cuts[] = {
      {"its first byte", [](const std::string&) { return 1; }},
      {"inside a key", [](const std::string&) { return 20; }},
      {"inside a character", [](const std::string& l) { return l.find("\xc3\xbc") + 1; }},
      {"all but its closing brace", [](const std::string& l) { return l.size() - 1; }},
      {"the whole line, no line end", [](const std::string& l) { return l.size(); }},
  };
  for (const bool at_start : {false, true}) {
    for (const auto& cut : cuts) {
      SCOPED_TRACE(std::string(cut.name) + (at_start ? ", recovered at start" : ", then a seal"));
      FakeApp f;
      sealed(f, "audit.a");
      AuditEntry b = sealed(f, "audit.b");
      const std::string before = slurp(chain_file(f));
      const AuditEntry killed = line_after(b.seal_hash, "audit.k\xc3\xbcndigung");
      const std::string line = line_of(killed);
      const size_t at = cut.at(line);
      const bool whole = at == line.size();
      std::ofstream(chain_file(f), std::ios::app) << line.substr(0, at);
      // Until the repair the anchor names `b`: one behind a whole line.
      EXPECT_EQ(*verify(f.app()), !whole);

      ::testing::internal::CaptureStderr();
      if (at_start) {
        auto recovered = recover_interrupted_seal(f.app());
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        EXPECT_EQ(*recovered, whole);
        EXPECT_EQ(slurp(chain_file(f)), whole ? before + line + "\n" : before);
        EXPECT_TRUE(*verify(f.app()));
      }
      AuditEntry c = sealed(f, "audit.c");
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(said.find("cut the last " + std::to_string(at) + " bytes of audit-chain-2025-03-07.jsonl") !=
                    std::string::npos,
                !whole)
          << said;

      EXPECT_EQ(c.previous_hash, whole ? killed.seal_hash : b.seal_hash);
      EXPECT_EQ(slurp(chain_file(f)), before + (whole ? line + "\n" : "") + line_of(c) + "\n");
      auto page = read_tail(f.app(), 10, std::nullopt);
      ASSERT_TRUE(page.has_value()) << page.error();
      EXPECT_EQ(page->size(), whole ? 4u : 3u);
      EXPECT_TRUE(std::any_of(page->begin(), page->end(), [&](const AuditEntry& e) { return e.seal_hash == c.seal_hash; }));
      EXPECT_TRUE(*verify(f.app()));
    }
  }
}

// A chain an older writer left: it appended the next seal to a torn last
// line without ending it first. That line reads as its seal, so the seal is
// read back and a day whose next seals link on to it verifies; nothing else
// on one line reads so, and the seal the older writer made after it, which
// linked past it, still breaks the day: reading both as links would let one
// line be put between any two seals unseen.
TEST(AuditTornTail, ASealGluedToATornLineReadsAsThatSeal) {
  VaultClock clock(kMar7Noon);
  AuditEntry a = line_after(kZ64, "audit.a");
  AuditEntry b = line_after(a.seal_hash, "audit.b");
  AuditEntry killed = line_after(b.seal_hash, "audit.killed");
  AuditEntry c = line_after(b.seal_hash, "audit.c");
  AuditEntry d = line_after(c.seal_hash, "audit.d");
  AuditEntry past = line_after(b.seal_hash, "audit.past");
  const std::string head = line_of(a) + "\n" + line_of(b) + "\n";
  const std::string glued = line_of(killed).substr(0, 40) + line_of(c) + "\n";
  struct Case {
    const char* name;
    std::string chain;
    std::string anchor;
    bool verifies;
    std::vector<std::string> read;  // the seals read back, in file order
  };
  const Case cases[] = {
      {"glued last", head + glued, c.seal_hash, true, {"audit.a", "audit.b", "audit.c"}},
      {"glued, then a seal linking on", head + glued + line_of(d) + "\n", d.seal_hash, true,
       {"audit.a", "audit.b", "audit.c", "audit.d"}},
      {"a fragment of a few bytes", head + line_of(killed).substr(0, 3) + line_of(c) + "\n", c.seal_hash, true,
       {"audit.a", "audit.b", "audit.c"}},
      {"glued, then the older writer's seal linking past it", head + glued + line_of(past) + "\n",
       past.seal_hash, false, {"audit.a", "audit.b", "audit.c", "audit.past"}},
      {"two whole lines joined", line_of(a) + line_of(b) + "\n", b.seal_hash, false, {}},
      {"junk before a seal", line_of(a) + "\n" + "{\"x\":1}" + line_of(b) + "\n", b.seal_hash, false, {"audit.a"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeApp f;
    spit(chain_file(f), k.chain);
    spit(anchor_file(f), k.anchor);
    EXPECT_EQ(*verify(f.app()), k.verifies);
    // One time stamp throughout: newest first is file order.
    auto all = read_all(f.app());
    ASSERT_TRUE(all.has_value()) << all.error();
    std::vector<std::string> read;
    for (const auto& e : *all) read.push_back(e.event_type);
    EXPECT_EQ(read, k.read);
  }
  // A seal after a glued line links on to its seal.
  FakeApp f;
  spit(chain_file(f), head + glued);
  spit(anchor_file(f), c.seal_hash);
  EXPECT_EQ(sealed(f, "audit.next").previous_hash, c.seal_hash);
  EXPECT_TRUE(*verify(f.app()));
}

// A line that is not UTF-8 breaks the chain where it stands, as a line that
// does not parse does; the check answers, and finds it broken.
TEST(AuditVerify, ALineThatIsNotUtf8BreaksTheChain) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  AuditEntry a = line_after(kZ64, "audit.a");
  AuditEntry b = line_after(a.seal_hash, "audit.b");
  for (const std::string bad : {"\xc3\x28", "{\"eventType\":\"\xe6\x9d"}) {
    spit(chain_file(f), line_of(a) + "\n" + bad + "\n" + line_of(b) + "\n");
    spit(anchor_file(f), b.seal_hash);
    auto r = verify(f.app());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(*r);
  }
}

TEST(AuditCloseReceipt, HoldsTheAnchorAndTimeOnlyAfterASeal) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  ASSERT_TRUE(write_close_receipt(f.app()).has_value());
  EXPECT_FALSE(fs::exists(receipt_file(f)));
  auto e = sealed(f, "audit.a");
  VaultClock::advance(1234);
  ASSERT_TRUE(write_close_receipt(f.app()).has_value());
  EXPECT_EQ(slurp(receipt_file(f)), e.seal_hash + "|1741348801234");

  // A lagging anchor is forgiven by the receipt of that day.
  auto e2 = sealed(f, "audit.b");
  ASSERT_TRUE(write_close_receipt(f.app()).has_value());
  spit(anchor_file(f), e.seal_hash);
  EXPECT_TRUE(*verify(f.app()));
  EXPECT_EQ(*close_receipt_path(f.app()), receipt_file(f));
  (void)e2;
}

// Once the shutdown has begun, its seals are the chain's last: the runs still
// open are ended first (as they stand then), every other seal is refused
// whatever way it comes, and the receipt names the shutdown's last seal.
TEST(AuditShutdown, OnlyTheShutdownSealsOnceItBeganAndOpenRunsEndFirst) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  auto tokens = std::make_shared<std::atomic<int>>(0);
  auto end_of = [tokens](std::string event) {
    return [tokens, event] {
      return AuditSealRequest{.event_type = event, .payload_hash = hash_text(std::to_string(tokens->load()))};
    };
  };
  sealed(f, "audit.before");
  ASSERT_TRUE(seal_run_start(f.app(), "r1", AuditSealRequest{.event_type = "audit.r1.started"}, end_of("audit.r1.stop")));
  ASSERT_TRUE(seal_run_start(f.app(), "r2", AuditSealRequest{.event_type = "audit.r2.started"}, end_of("audit.r2.stop")));
  ASSERT_TRUE(seal_run_end(f.app(), "r1", AuditSealRequest{.event_type = "audit.r1.completed"}));
  // A run whose start was never sealed ends as a plain seal.
  ASSERT_TRUE(seal_run_end(f.app(), "r0", AuditSealRequest{.event_type = "audit.r0.aborted"}));
  tokens->store(7);

  const ShutdownSeals seals = close_for_shutdown(f.app());
  ASSERT_TRUE(seals.seal(AuditSealRequest{.event_type = "audit.lifecycle.shutdown_clean"}));
  const auto chain_before = testing::audit_lines(f.data_dir());

  struct Attempt {
    const char* path;
    std::function<Result<AuditSealResult>()> seal;
  } attempts[] = {
      {"a seal", [&] { return seal(f.app(), AuditSealRequest{.event_type = "audit.ai_runtime.detected"}); }},
      {"a run's start", [&] { return seal_run_start(f.app(), "r3", AuditSealRequest{.event_type = "audit.r3.started"},
                                                    end_of("audit.r3.stop")); }},
      {"the end of a run the shutdown ended",
       [&] { return seal_run_end(f.app(), "r2", AuditSealRequest{.event_type = "audit.r2.completed"}); }},
      {"the end of a run never started",
       [&] { return seal_run_end(f.app(), "r4", AuditSealRequest{.event_type = "audit.r4.aborted"}); }},
  };
  for (auto& a : attempts) {
    auto r = a.seal();
    ASSERT_FALSE(r) << a.path;
    EXPECT_EQ(r.error(), kRefusedAtShutdown) << a.path;
  }
  // A second close finds no run left to end and changes nothing.
  (void)close_for_shutdown(f.app());
  ASSERT_TRUE(write_close_receipt(f.app()));

  auto chain = testing::audit_lines(f.data_dir());
  EXPECT_EQ(chain, chain_before);
  std::vector<std::string> events;
  for (const auto& e : chain) events.push_back(e["eventType"]);
  EXPECT_EQ(events, (std::vector<std::string>{"audit.before", "audit.r1.started", "audit.r2.started",
                                              "audit.r1.completed", "audit.r0.aborted", "audit.r2.stop",
                                              "audit.lifecycle.shutdown_clean"}));
  EXPECT_EQ(chain[5]["payloadHash"], hash_text("7"));
  EXPECT_EQ(slurp(receipt_file(f)).substr(0, 64), chain.back()["sealHash"]);
  // The anchor damaged, the receipt still vouches for the day.
  spit(anchor_file(f), kZ64);
  EXPECT_TRUE(*verify(f.app()));

  // An application that has let go of its registries is past its shutdown.
  FakeApp g;
  g.app().managed().clear();
  auto late = seal(g.app(), AuditSealRequest{.event_type = "audit.late"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kRefusedAtShutdown);
}

// A run followed to its end is settled by the shutdown only while it is
// still followed: one unfollowed, or whose end was recorded by the seal its
// end awaits (plain or with its payload kept readable), is neither settled
// nor sealed again by a later shutdown, nor are runs a record let go of. A
// seal that is not a run's end lets go of nothing. The runs it settles are
// all told to stop before it waits for any, and all waited for until the
// one deadline it was given.
TEST(AuditShutdown, ARunLetGoIsNotSettledAgainByALaterShutdown) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  std::map<std::string, int> settled;
  std::vector<std::string> calls;  // "stop KEY" or "settle KEY", in order
  std::set<std::chrono::steady_clock::time_point> deadlines;
  auto settle = [&](const std::string& key) {
    return SettleAtShutdown{
        .stop = [&calls, key] { calls.push_back("stop " + key); },
        .settle =
            [&settled, &calls, &deadlines, key](std::chrono::steady_clock::time_point until) {
              ++settled[key];
              calls.push_back("settle " + key);
              deadlines.insert(until);
              return AuditSealRequest{.event_type = "audit." + key + ".settled"};
            },
    };
  };
  auto end_seal = [](const std::string& event, std::optional<std::string> named = std::nullopt) -> IsEndSeal {
    return [event, named](const AuditSealRequest& r, const Json* readable) {
      if (r.event_type != event) return false;
      if (!named) return true;
      return readable && readable->value("run", "") == *named;
    };
  };
  for (const char* key : {"unfollowed", "ended", "ended_readable", "awaited", "running"}) {
    ASSERT_TRUE(follow_run_to_its_end(f.app(), key, settle(key)));
  }
  unfollow_run(f.app(), "unfollowed");
  await_end_seal(f.app(), "ended", end_seal("audit.ended.end"));
  await_end_seal(f.app(), "ended_readable", end_seal("audit.ended_readable.end", "ended_readable"));
  await_end_seal(f.app(), "awaited", end_seal("audit.awaited.end"));
  ASSERT_TRUE(seal(f.app(), AuditSealRequest{.event_type = "audit.ended.end"}));
  // Its readable payload names another run first.
  ASSERT_TRUE(seal(f.app(), AuditSealRequest{.event_type = "audit.ended_readable.end"}, Json{{"run", "other"}}));
  ASSERT_TRUE(seal(f.app(), AuditSealRequest{.event_type = "audit.ended_readable.end"}, Json{{"run", "ended_readable"}}));
  ASSERT_TRUE(seal(f.app(), AuditSealRequest{.event_type = "audit.unrelated"}));
  ASSERT_TRUE(follow_run(f.app(), "recorded", [] { return AuditSealRequest{.event_type = "audit.recorded.stop"}; }));
  ASSERT_TRUE(follow_run(f.app(), "open", [] { return AuditSealRequest{.event_type = "audit.open.stop"}; }));
  ASSERT_TRUE(seal_recording_runs(f.app(), {"recorded"}, AuditSealRequest{.event_type = "audit.recorded.record"}));

  const ShutdownSeals seals = close_for_shutdown(f.app());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  seals.seal_settled_runs(until);
  ASSERT_TRUE(seals.seal(AuditSealRequest{.event_type = "audit.lifecycle.shutdown_clean"}));
  // Once: a later settling finds none left.
  seals.seal_settled_runs(until + std::chrono::seconds(1));

  EXPECT_EQ(settled, (std::map<std::string, int>{{"awaited", 1}, {"running", 1}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"stop awaited", "stop running", "settle awaited", "settle running"}));
  EXPECT_EQ(deadlines, std::set{until});
  std::vector<std::string> events;
  for (const auto& e : testing::audit_lines(f.data_dir())) events.push_back(e["eventType"]);
  EXPECT_EQ(events, (std::vector<std::string>{"audit.ended.end", "audit.ended_readable.end",
                                              "audit.ended_readable.end", "audit.unrelated",
                                              "audit.recorded.record", "audit.open.stop", "audit.awaited.settled",
                                              "audit.running.settled", "audit.lifecycle.shutdown_clean"}));
}

// Pages rank lines by their time stamp before parsing them; a line that
// shows a time stamp but does not parse, or one with none, must neither take
// a place on the page nor change what the page holds.
TEST(AuditRead, PagesTheSameWhetherOrNotEveryLineParses) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  std::string clean;
  for (auto& [ts, ev] : std::vector<std::pair<uint64_t, std::string>>{{30, "a"}, {10, "b"}, {20, "c"}, {20, "d"}, {40, "e"}}) {
    AuditEntry e = line_after(kZ64, ev);
    e.timestamp_ms = ts;
    clean += line_of(e) + "\n";
  }
  auto events = [](const Result<std::vector<AuditEntry>>& r) {
    std::string s;
    for (auto& e : *r) s += e.event_type;
    return s;
  };
  for (const std::string& extra : {std::string(), std::string("{\"timestampMs\":50,\"eventType\":\"x\"}\n"),
                                   std::string("{\"timestampMs\":50,\"eventTy\n")}) {
    spit(chain_file(f), clean + extra);
    EXPECT_EQ(events(read_tail(f.app(), 3, std::nullopt)), "eac") << extra;
    EXPECT_EQ(events(read_tail(f.app(), 1000, 21)), "cdb") << extra;
    EXPECT_EQ(events(read_tail(f.app(), 1, 20)), "b") << extra;
  }
}

TEST(AuditRead, PagesNewestFirst) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  // Time stamps out of file order, two equal ones, and lines that never show.
  std::vector<std::pair<uint64_t, std::string>> stamps = {{30, "a"}, {10, "b"}, {20, "c"}, {20, "d"}, {40, "e"}};
  std::string text = "\n";
  for (auto& [ts, ev] : stamps) {
    AuditEntry e = line_after(kZ64, ev);
    e.timestamp_ms = ts;
    text += line_of(e) + "\r\n";
  }
  text += "garbage\n\n";
  spit(chain_file(f), text);
  auto events = [](const Result<std::vector<AuditEntry>>& r) {
    std::string s;
    for (auto& e : *r) s += e.event_type;
    return s;
  };
  EXPECT_EQ(events(read_all(f.app())), "eacdb");
  EXPECT_EQ(events(read_tail(f.app(), 3, std::nullopt)), "eac");
  EXPECT_EQ(events(read_tail(f.app(), 1000, 30)), "cdb");
  EXPECT_EQ(events(read_tail(f.app(), 1000, 0)), "");
  EXPECT_EQ(events(read_tail_for_date(f.app(), "2025-03-07", 5000, 20)), "b");

  auto over = read_tail(f.app(), 1001, std::nullopt);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Audit read limit 1001 exceeds hard cap of 1000");

  // A line that is not UTF-8 is left out, as a line that does not parse.
  spit(chain_file(f), "\xff\n");
  EXPECT_TRUE(read_tail(f.app(), 0, std::nullopt)->empty());
  EXPECT_TRUE(read_tail(f.app(), 1, std::nullopt)->empty());
  EXPECT_TRUE(read_tail_for_date(f.app(), "2025-03-07", 0, std::nullopt)->empty());
  EXPECT_EQ(read_tail_for_date(f.app(), "2025-13-01", 5, std::nullopt).error(),
            "Invalid date for cold path: 2025-13-01");
  EXPECT_TRUE(read_tail_for_date(f.app(), "2024-01-02", 5, std::nullopt)->empty());
}

TEST(AuditLine, ParsesOnlyTheStrictForm) {
  AuditEntry e = line_after(kZ64, "audit.a");
  std::string good = line_of(e);
  Json arr = Json::array();
  Json obj = entry_to_json(e);
  for (auto& item : obj.items()) arr.push_back(item.value());
  auto with = [&](const std::string& key, const std::string& raw) {
    Json j = entry_to_json(e);
    std::string s = dump_compact(j);
    std::string needle = "\"" + key + "\":" + dump_compact(j[key]);
    return s.replace(s.find(needle), needle.size(), "\"" + key + "\":" + raw);
  };
  struct Case {
    std::string line;
    bool parses;
  };
  std::vector<Case> cases = {
      {good, true},
      {dump_compact(arr), true},
      {good.substr(0, good.size() - 1) + ",\"extra\":{\"deep\":[1,2.5e3,null,true]}}", true},
      // A value under an unknown key is checked for its grammar only.
      {good.substr(0, good.size() - 1) + ",\"extra\":[1e400]}", true},
      {good.substr(0, good.size() - 1) + ",\"extra\":[1e]}", false},
      {" { \"x\" : 1 , " + good.substr(1), true},
      {with("eventType", "\"a\\u00e9\\ud83d\\ude00\\n\""), true},
      {good.substr(0, good.size() - 1) + ",\"eventType\":\"again\"}", false},
      {with("schemaVersion", "256"), false},
      {with("schemaVersion", "1.0"), false},
      {with("timestampMs", "-1"), false},
      {with("timestampMs", "1.5"), false},
      // The line format allows 128-bit time stamps.
      {with("timestampMs", "18446744073709551616"), true},
      {with("timestampMs", "340282366920938463463374607431768211455"), true},
      {with("timestampMs", "340282366920938463463374607431768211456"), false},
      {with("approved", "\"true\""), false},
      {with("approved", "null"), false},
      {with("sealHash", "5"), false},
      {with("eventType", "\"\\ud800\""), false},
      {good.substr(0, good.find(",\"sealHash\"")) + "}", false},
      {good + "x", false},
      {good.substr(0, good.size() - 1), false},
      {"[" + dump_compact(arr).substr(1, dump_compact(arr).rfind(',') - 1) + "]", false},
      {dump_compact(arr).substr(0, dump_compact(arr).size() - 1) + ",1]", false},
      {"\"text\"", false},
  };
  for (const auto& c : cases) {
    auto parsed = vault_records::parse_audit_line(c.line);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.line;
  }
  EXPECT_EQ(vault_records::parse_audit_line(with("eventType", "\"a\\u00e9\\ud83d\\ude00\\n\""))->event_type,
            "a\xc3\xa9\xf0\x9f\x98\x80\n");
}

TEST(AuditSealRequestReader, TakesMapOrArrayForm) {
  struct Case {
    Json input;
    std::string error;  // empty: reads
  };
  std::vector<Case> cases = {
      {Json{{"eventType", "e"}}, ""},
      {Json{{"eventType", "e"}, {"approved", nullptr}, {"riskTier", nullptr}, {"Other", 5}}, ""},
      {Json::array({"e", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}), ""},
      {Json::object(), "missing field `eventType`"},
      {Json{{"eventType", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"riskTier", 5}, {"approved", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {Json{{"payloadHash", 1}}, "invalid type: integer `1`, expected a string"},
      {Json::array({"e", nullptr}), "invalid length 2, expected struct AuditSealRequest with 8 elements"},
      {Json::array({"e", 1, 2, 3, 4, 5, 6, 7, 8}), "invalid type: integer `1`, expected a string"},
      {Json::array({"e", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 8}),
       "invalid length 9, expected fewer elements in array"},
      {Json(5), "invalid type: integer `5`, expected struct AuditSealRequest"},
  };
  for (const auto& c : cases) {
    auto r = request_from_json(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.input.dump() << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.input.dump();
      EXPECT_EQ(r.error(), c.error) << c.input.dump();
    }
  }
}

// A request may hand its payload itself: the seal takes that payload's hash,
// its texts quoted through the one rule, and keeps it readable beside the
// chain. A payload the seal cannot take leaves the chain as it was.
TEST(AuditSeal, AReadablePayloadIsQuotedHashedAndKeptBesideTheChain) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const std::string reason = "Failed to write temp file: " + std::string(300, 'x');
  const Json quoted = {{"followsSeal", "h1"},
                       {"reason", reason.substr(0, 200) + "\u2026 (327 bytes)"},
                       {"rows", Json::array({3, "\u00e9t\u00e9"})},
                       {"session_id", "s1"}};
  const std::string bad = "invalid args `request` for command `seal_audit_event`: ";
  struct Case {
    Json request;
    std::string error;  // empty: sealed with `quoted` beside it
  };
  const std::vector<Case> cases = {
      {{{"eventType", "audit.test.step.failed"},
        {"approved", false},
        {"payload", {{"session_id", "s1"}, {"reason", reason}, {"rows", {3, "\u00e9t\u00e9"}}, {"followsSeal", "h1"}}}},
       ""},
      {{{"eventType", "e"}, {"payload", 5}}, bad + "payload: invalid type: integer `5`, expected an object"},
      {{{"eventType", "e"}, {"payload", Json::array()}}, bad + "payload: invalid type: sequence, expected an object"},
      {{{"eventType", "e"}, {"payloadHash", "h"}, {"payload", Json::object()}},
       bad + "payloadHash and payload exclude each other: the seal hashes the payload"},
      {{{"eventType", "e"}, {"payload", {{"a", std::string(2000, 'a')}, {"b", std::string(2000, 'b')},
                                         {"c", std::string(2000, 'c')}, {"d", std::string(2000, 'd')},
                                         {"e", std::string(2000, 'e')}, {"f", std::string(2000, 'f')},
                                         {"g", std::string(2000, 'g')}, {"h", std::string(2000, 'h')},
                                         {"i", std::string(2000, 'i')}, {"j", std::string(2000, 'j')},
                                         {"k", std::string(2000, 'k')}, {"l", std::string(2000, 'l')},
                                         {"m", std::string(2000, 'm')}, {"n", std::string(2000, 'n')},
                                         {"o", std::string(2000, 'o')}, {"p", std::string(2000, 'p')},
                                         {"q", std::string(2000, 'q')}, {"r", std::string(2000, 'r')},
                                         {"s", std::string(2000, 's')}}}},
       "Audit payload exceeds 4096 bytes (was 4238 bytes)"},
  };
  for (const auto& c : cases) {
    const size_t before = fs::exists(chain_file(f)) ? slurp(chain_file(f)).size() : 0;
    auto r = f.call("seal_audit_event", {{"request", c.request}});
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.request.dump().substr(0, 80);
      EXPECT_EQ(r.error(), Json(c.error));
      EXPECT_EQ(fs::exists(chain_file(f)) ? slurp(chain_file(f)).size() : 0, before) << c.error;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    auto lines = testing::audit_lines(f.data_dir());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["payloadHash"], hash_text(dump_sorted_compact(quoted)));
    EXPECT_EQ(lines[0]["approved"], false);
    EXPECT_EQ(slurp(hot(f) / "audit-meta-2025-03-07.jsonl"),
              dump_compact(Json{{"sealHash", (*r)["sealHash"]}, {"payload", quoted}}) + "\n");
  }
  EXPECT_TRUE(*verify(f.app()));
}

TEST(KernelLog, HeaderOnceAndEntriesThatCannotForgeSections) {
  FakeApp f;
  VaultClock clock(0);
  EXPECT_EQ(kernel_log::kHeader.size(), 226u);
  EXPECT_EQ(hash_text(kernel_log::kHeader).substr(0, 8), "838f38db");
  auto first = kernel_log::ensure(f.app());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->second);
  EXPECT_EQ(first->first, f.data_dir() / "logs" / "kernel-log.md");
  spit(first->first, "not the header");
  auto second = kernel_log::ensure(f.app());
  EXPECT_FALSE(second->second);
  EXPECT_EQ(slurp(first->first), "not the header");

  fs::remove(first->first);
  auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.evil\n\n## 0 - audit.forged\r\x01",
                                          .risk_tier = "low\n- approved: `true`",
                                          .approved = false});
  ASSERT_TRUE(r.has_value());
  const auto& e = r->entry;
  std::string expected = std::string(kernel_log::kHeader) +
                         "\n## 0 - audit.evil\\n\\n## 0 - audit.forged\\r\\u0001\n\n"
                         "- risk_tier: `low\\n- approved: `true``\n"
                         "- approved: `false`\n"
                         "- device_hash: `" + e.device_hash + "`\n"
                         "- authenticator_hash: `" + e.authenticator_hash + "`\n"
                         "- active_model_hash: `" + e.active_model_hash + "`\n"
                         "- route_model_hash: `" + e.route_model_hash + "`\n"
                         "- timestamp_hash: `" + e.timestamp_hash + "`\n"
                         "- payload_hash: `" + e.payload_hash + "`\n"
                         "- previous_hash: `" + e.previous_hash + "`\n"
                         "- seal_hash: `" + e.seal_hash + "`\n";
  EXPECT_EQ(slurp(first->first), expected);
}

}  // namespace
}  // namespace zv::state::audit_vault
