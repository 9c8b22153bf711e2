#include "state/audit_chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/sealed_lines.h"
#include "fakes/vault_clock.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"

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
fs::path anchor_file(FakeApp& f) { return f.data_dir() / "vault" / "hot" / "audit-anchor-2025-03-07.bin"; }


// `n` linked lines, each ending in a line feed; the last one's seal hash.
std::pair<std::string, std::string> day_of(size_t n) {
  std::string text, previous = kZ64;
  for (size_t i = 0; i < n; ++i) {
    AuditEntry e = line_after(previous, "audit.day." + std::to_string(i));
    text += line_of(e) + "\n";
    previous = e.seal_hash;
  }
  return {text, previous};
}

// A seal finds its place from the end of the day, and where the end cannot
// tell (lines that do not parse) it links and counts exactly as a reading of
// the whole day would. A torn last line a kill left is cut before it; other
// bytes without a line end are ended and kept.
TEST(AuditChainHead, LinksAndCountsFromTheEndOfALongDay) {
  // Well past the 64 KiB read from the end.
  constexpr size_t kLines = 300;
  const auto [day, last] = day_of(kLines);
  AuditEntry short_hash = line_after(last, "audit.short");
  short_hash.seal_hash.pop_back();
  std::string unreadable;
  for (int i = 0; i < 100; ++i) unreadable += "{\"pad\":\"" + std::string(1000, 'p') + "\"}\n";
  struct Case {
    const char* name;
    std::string file;
    std::string previous;
    uint64_t position;
  };
  const Case cases[] = {
      {"whole lines", day, last, kLines},
      {"torn last line", day + "{\"schemaVersion\":1,\"eventTy", last, kLines},
      {"torn line, then blank lines", day + "{\"torn\":\n \r\n\n", last, kLines + 1},
      {"last line with a short seal hash", day + line_of(short_hash) + "\r\n", last, kLines + 1},
      {"more unreadable lines than the end holds", day + unreadable, last, kLines + 100},
      {"nothing readable in a long file", unreadable + unreadable, kZ64, 200},
      // Read as a line that does not parse, however far from the end.
      {"a line that is not UTF-8 far from the end", "\xff\xfe\n" + day, last, kLines + 1},
      {"a character torn at the end", day + "{\"schemaVersion\":1,\"eventType\":\"\xe6\x9d", last, kLines},
      // No seal's start: kept, and counted as the line it is.
      {"bytes of another shape at the end", day + "{\"eventType\":\"\xe6\x9d", last, kLines + 1},
  };
  for (const auto& c : cases) {
    FakeApp f;
    VaultClock clock(kMar7Noon);
    spit(chain_file(f), c.file);
    auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.next"});
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->entry.previous_hash, c.previous) << c.name;
    EXPECT_EQ(r->chain_position, c.position) << c.name;
  }
}

// After a check, a seal takes its place from the walk; a walk that found the
// chain broken gives no place, and the seal reads the file instead.
TEST(AuditChainHead, TakesItsPlaceFromACheckOfTheFileAsItIs) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const auto [day, last] = day_of(3);
  spit(chain_file(f), "\n" + day + "  \n");
  spit(anchor_file(f), last);
  ASSERT_TRUE(*verify(f.app()));
  auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.after"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->entry.previous_hash, last);
  EXPECT_EQ(r->chain_position, 3u);
  EXPECT_TRUE(*verify(f.app()));

  AuditEntry restart = line_after(kZ64, "audit.restart");
  std::ofstream(chain_file(f), std::ios::app) << line_of(restart) << "\n";
  spit(anchor_file(f), restart.seal_hash);
  ASSERT_FALSE(*verify(f.app()));
  r = seal(f.app(), AuditSealRequest{.event_type = "audit.after.break"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->entry.previous_hash, restart.seal_hash);
  EXPECT_EQ(r->chain_position, 5u);
}

// What changes a day between the walk's part without the lock and its end
// under the lock: this process's seals are carried on from where the first
// part stopped; anything else makes the end walk the whole day again.
TEST(AuditChainWalk, OnlyThisProcessesSealsAreCarriedOnBetweenItsParts) {
  struct Case {
    const char* name;
    std::string start;  // the day when the walk starts
    std::function<void(FakeApp&)> meanwhile;
    bool intact;
    uint64_t lines;
  };
  const auto [day, last] = day_of(40);
  const AuditEntry other = line_after(last, "audit.other.process");
  auto seal_one = [](FakeApp& f) {
    auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.mid"});
    ASSERT_TRUE(r.has_value()) << r.error();
  };
  const Case cases[] = {
      {"two seals", day, [&](FakeApp& f) {
         seal_one(f);
         seal_one(f);
       },
       true,
       42},
      {"a line another writer appended",
       day,
       [&](FakeApp& f) {
         std::ofstream(chain_file(f), std::ios::app) << line_of(other) << "\n";
         spit(anchor_file(f), other.seal_hash);
       },
       true,
       41},
      {"a walked line edited in place",
       day,
       [&](FakeApp& f) {
         std::string text = slurp(chain_file(f));
         text.replace(text.find("audit.day.7"), 11, "audit.day.8");
         spit(chain_file(f), text);
       },
       false,
       7},
      // The seal ends the whole line first, and links on to it.
      {"a last line without line feed, then a seal",
       day.substr(0, day.size() - 1),
       [&](FakeApp& f) { seal_one(f); },
       true,
       41},
  };
  for (const auto& c : cases) {
    FakeApp f;
    VaultClock clock(kMar7Noon);
    spit(chain_file(f), c.start);
    fs::path chain = chain_file(f);
    // Seals run while the walk is between its parts, on this very thread:
    // a seal that waited for the walk would never return.
    WalkBesideSeals beside(f.app(), chain);
    c.meanwhile(f);
    ChainLock held(f.app(), false);
    auto walk = beside.finish(held);
    ASSERT_TRUE(walk.has_value()) << c.name << ": " << walk.error();
    EXPECT_EQ(walk->intact, c.intact) << c.name;
    EXPECT_EQ(walk->lines, c.lines) << c.name;
    // Seals and the other writer leave the anchor at the line they added.
    if (c.intact) {
      EXPECT_EQ(walk->last, slurp(anchor_file(f))) << c.name;
    }
  }
}

// Checks and seals from two threads at once: every check answers true, and
// the day ends as one unbroken chain.
TEST(AuditChainWalk, ChecksBesideSealsAlwaysSeeAnUnbrokenChain) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  const auto [day, last] = day_of(2000);
  spit(chain_file(f), day);
  spit(anchor_file(f), last);
  std::atomic<bool> sealing{true};
  std::thread sealer([&] {
    for (int i = 0; i < 200; ++i) {
      auto r = seal(f.app(), AuditSealRequest{.event_type = "audit.beside"});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->chain_position, 2000u + i);
    }
    sealing = false;
  });
  int checks = 0;
  do {
    auto ok = verify(f.app());
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_TRUE(*ok) << "check " << checks;
    ++checks;
  } while (sealing);
  sealer.join();
  EXPECT_TRUE(*verify(f.app()));
  std::string cmd = "python3 " ZV_SOURCE_DIR "/tests/blackbox/check_audit_chain.py '" + chain_file(f).string() +
                    "' '" + anchor_file(f).string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace zv::state::audit_vault
