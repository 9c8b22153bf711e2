/*
 * Checks how the vault's dated files move from the hot folder to cold/<year>/<month> and how older
 * undated files are split into days. A pinned VaultClock decides which day is today; tests set or
 * advance it and then run migrate_legacy_vaults and rollover_vaults_if_needed, in that order where
 * both are used, as a start of the app would. Files are planted directly or made through the audit
 * and log modules, and the folders are then compared by name and bytes. Day keys, the chrono state
 * file and the listing of dates have tests of their own.
 */
#include "state/vault_rollover.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/vault_clock.h"
#include "state/audit_meta.h"
#include "state/audit_vault.h"
#include "state/interaction_log.h"
#include "state/vault_chrono.h"

namespace zv::state::vault_rollover {
namespace {

using testing::FakeApp;
using testing::kDayMs;
using testing::kMar7Noon;
using testing::slurp;
using testing::spit;
using testing::VaultClock;

// The error code keeps a missing folder from throwing, so it gives an empty list. Sorting is
// needed because directory order is unspecified.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VaultChrono, DayKeysAndTheirValidation) {
  EXPECT_EQ(vault_chrono::day_key_from_days(0), "1970-01-01");
  // Midnight at the start of a leap day, so a slip of one millisecond or of the leap rule gives
  // another date; the next value starts the 366th day of the same year.
  EXPECT_EQ(vault_chrono::day_key_from_ms(1709164800000), "2024-02-29");
  EXPECT_EQ(vault_chrono::day_key_from_ms(1735603200000), "2024-12-31");
  {
    // One millisecond before the epoch gives the epoch's day and not 1969-12-31.
    VaultClock before_epoch(-1);
    EXPECT_EQ(vault_chrono::today_utc(), "1970-01-01");
  }
  struct Case {
    const char* text;
    const char* cold;  // nullptr: invalid
  };
  // The check covers form and range, not the calendar: February 30 passes, month 13, month 0 and
  // day 32 do not. The folder is built from the parsed numbers and not copied from the text, so
  // "+024" gives 0024 and "+3" gives 03. A path such as "../../etc" never becomes a folder.
  for (Case c : std::vector<Case>{{"2024-02-30", "cold/2024/02"},
                                  {"+024-01-01", "cold/0024/01"},
                                  {"2024-+3-01", "cold/2024/03"},
                                  {"2024-13-01", nullptr},
                                  {"2024-00-10", nullptr},
                                  {"2024-01-32", nullptr},
                                  {"2024/01/01", nullptr},
                                  {"24-01-01", nullptr},
                                  {"2024-01-01 ", nullptr},
                                  {"../../etc", nullptr}}) {
    auto dir = cold_dir_for_date("v", c.text);
    if (c.cold) {
      ASSERT_TRUE(dir.has_value()) << c.text;
      EXPECT_EQ(*dir, fs::path("v") / c.cold) << c.text;
    } else {
      ASSERT_FALSE(dir.has_value()) << c.text;
      EXPECT_EQ(dir.error(), std::string("Invalid date for cold path: ") + c.text);
    }
  }
}

TEST(VaultChrono, StateFileFormAndStrictReading) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  // The file's exact form is fixed below: two-space indent, schema_version first, no line feed at
  // the end.
  ASSERT_TRUE(vault_chrono::write_today(f.app()).has_value());
  EXPECT_EQ(slurp(f.data_dir() / "vault" / "chrono_state.json"),
            "{\n  \"schema_version\": 1,\n  \"last_seen_date\": \"2025-03-07\"\n}");
  EXPECT_EQ(vault_chrono::read(f.app())->last_seen_date, "2025-03-07");
  struct Case {
    const char* text;
    bool reads;
  };
  // Reading is strict about structure and loose about meaning. Version 9, an unknown field, a date
  // of "x" and the fields as an array in order are read; a missing field, version 256, a repeated
  // key and text after the object are refused.
  for (Case c : std::vector<Case>{{R"({"schema_version":9,"last_seen_date":"x","more":1})", true},
                                  {R"([1,"2025-03-07"])", true},
                                  {R"({"last_seen_date":"x"})", false},
                                  {R"({"schema_version":256,"last_seen_date":"x"})", false},
                                  {R"({"schema_version":1,"last_seen_date":"x","last_seen_date":"y"})", false},
                                  {R"({"schema_version":1,"last_seen_date":"x"} x)", false}}) {
    EXPECT_EQ(vault_chrono::parse_state(c.text).has_value(), c.reads) << c.text;
  }
}

TEST(VaultRollover, NextDayMovesTheFourDatedKindsToCold) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  fs::path vault = f.data_dir() / "vault";
  fs::path hot = vault / "hot";
  fs::path cold = vault / "cold" / "2025" / "03";

  // First start ever: hot with its readme, the chrono state, nothing else.
  ASSERT_TRUE(migrate_legacy_vaults(f.app()).has_value());
  // Runs after the migration, as in every start simulated here. With no past day to move, cold is
  // not even created.
  ASSERT_TRUE(rollover_vaults_if_needed(f.app()).has_value());
  EXPECT_EQ(files_in(hot), std::vector<std::string>{"README.txt"});
  EXPECT_FALSE(fs::exists(vault / "cold"));

  // Sealing writes both the chain and the anchor of the day; the hash it returns ties the meta
  // line to this entry.
  auto sealed = audit_vault::seal(f.app(), {.event_type = "audit.day.one"});
  ASSERT_TRUE(sealed.has_value());
  ASSERT_TRUE(audit_meta::append_meta(f.app(), sealed->entry.seal_hash, R"({"k": [1, 2]})").has_value());
  ASSERT_TRUE(interaction_log::append(f.app(), R"({"sessionId":"s","timestampMs":1741348800000})").has_value());
  ASSERT_TRUE(audit_vault::write_close_receipt(f.app()).has_value());
  // Looks like a chain file, but month 13 makes its key invalid, so neither rollover nor listing
  // may take it for a day.
  spit(hot / "audit-chain-2025-13-01.jsonl", "invalid key stays\n");

  // Still on the same day: a second start rewrites only the chrono state.
  ASSERT_TRUE(rollover_vaults_if_needed(f.app()).has_value());
  // The readme, chain, anchor, meta, interaction log and close receipt, plus the planted file with
  // the invalid key.
  EXPECT_EQ(files_in(hot).size(), 7u);

  // The app ran across midnight: the past day still reads and lists from hot.
  VaultClock::advance(kDayMs);
  EXPECT_EQ(audit_vault::read_tail_for_date(f.app(), "2025-03-07", 10, std::nullopt)->size(), 1u);
  EXPECT_EQ(audit_meta::read_meta_for_date(f.app(), "2025-03-07")->size(), 1u);
  EXPECT_EQ(interaction_log::read_tail_for_date(f.app(), "2025-03-07", 10, std::nullopt)->size(), 1u);
  // Opens the chain and anchor of March 8, which the rollover below has to leave in hot as
  // today's.
  audit_vault::seal(f.app(), {.event_type = "audit.day.two"});

  // Next start.
  ASSERT_TRUE(migrate_legacy_vaults(f.app()).has_value());
  ASSERT_TRUE(rollover_vaults_if_needed(f.app()).has_value());
  EXPECT_EQ(files_in(cold), (std::vector<std::string>{"audit-anchor-2025-03-07.bin", "audit-chain-2025-03-07.jsonl",
                                                      "audit-meta-2025-03-07.jsonl",
                                                      "interaction-log-2025-03-07.jsonl"}));
  // The close receipt stays although its day is past: it is not one of the four kinds that move.
  EXPECT_EQ(files_in(hot), (std::vector<std::string>{"README.txt", "audit-anchor-2025-03-08.bin",
                                                     "audit-chain-2025-03-08.jsonl", "audit-chain-2025-13-01.jsonl",
                                                     "close_receipt-2025-03-07.bin"}));
  EXPECT_EQ(slurp(hot / "README.txt"), kHotReadme);
  EXPECT_EQ(slurp(vault / "cold" / "README.txt"), kColdReadme);
  // Size and hash pin the readme texts; whoever changes a text has to change these values with it.
  EXPECT_EQ(kHotReadme.size(), 437u);
  EXPECT_EQ(kColdReadme.size(), 319u);
  EXPECT_EQ(audit_vault::hash_text(kHotReadme).substr(0, 8), "46ab3e31");
  EXPECT_EQ(audit_vault::hash_text(kColdReadme).substr(0, 8), "abdd3ece");
  EXPECT_EQ(vault_chrono::read(f.app())->last_seen_date, "2025-03-08");

  // Dates are gathered from hot and cold together, and the key 2025-13-01 is left out.
  EXPECT_EQ(*list_dates_for_prefix(f.app(), "audit-chain-"), (std::vector<std::string>{"2025-03-07", "2025-03-08"}));
  EXPECT_EQ(*list_dates_for_prefix(f.app(), "interaction-log-"), std::vector<std::string>{"2025-03-07"});
  EXPECT_EQ(audit_vault::read_tail_for_date(f.app(), "2025-03-07", 10, std::nullopt)->size(), 1u);
  auto meta = audit_meta::read_meta_for_date(f.app(), "2025-03-07");
  ASSERT_EQ(meta->size(), 1u);
  // The payload went in as {"k": [1, 2]} and comes back as parsed JSON, so its spaces are gone in
  // the compact form.
  EXPECT_EQ(dump_compact((*meta)[0]), R"({"sealHash":")" + sealed->entry.seal_hash + R"(","payload":{"k":[1,2]}})");
}

TEST(VaultRollover, NameClashKeepsBothAndTellsStderr) {
  FakeApp f;
  // One day later, so that the file dated March 7 is past and due to move.
  VaultClock clock(kMar7Noon + kDayMs);
  fs::path hot = f.data_dir() / "vault" / "hot";
  fs::path cold = f.data_dir() / "vault" / "cold" / "2025" / "03";
  // The same name waits in both places with different bytes, so the move can neither overwrite nor
  // skip without losing one of them.
  spit(hot / "audit-chain-2025-03-07.jsonl", "newcomer\n");
  spit(cold / "audit-chain-2025-03-07.jsonl", "archived\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rollover_vaults_if_needed(f.app()).has_value());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(cold / "audit-chain-2025-03-07.jsonl"), "archived\n");
  EXPECT_EQ(slurp(cold / "audit-chain-2025-03-07.jsonl.conflict-1"), "newcomer\n");
  EXPECT_NE(err.find("name clash"), std::string::npos) << err;
  EXPECT_NE(err.find("audit-chain-2025-03-07.jsonl.conflict-1"), std::string::npos) << err;
  // The conflict copy does not end in .jsonl and so adds no date to the list.
  EXPECT_EQ(*list_dates_for_prefix(f.app(), "audit-chain-"), std::vector<std::string>{"2025-03-07"});
}

TEST(VaultMigration, SplitsALegacyVaultIntoDays) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  fs::path vault = f.data_dir() / "vault";
  // Two past days and today, out of order, with blank lines, CR LF, and
  // lines whose time cannot be read (they belong to today).
  spit(vault / "audit-chain.jsonl",
       "{\"timestampMs\":1741176000000,\"n\":1}\r\n"
       "\n"
       "  {\"timestampMs\": 1741348800000,\"n\":2}  \n"
       "{\"timestampMs\":1741262400000,\"n\":3}\n"
       "{\"timestampMs\":1741176000001,\"n\":4}\n"
       "{\"timestampMs\":\"1741176000000\",\"n\":5}\n"
       "{\"n\":6}");
  spit(vault / "audit-anchor.bin", std::string(64, 'a'));
  // A negative time counts as unreadable, so the second row goes to today.
  spit(vault / "interaction-log.jsonl", "{\"timestampMs\":1741262400000,\"r\":1}\n{\"timestampMs\":-5,\"r\":2}\n");
  ASSERT_TRUE(migrate_legacy_vaults(f.app()).has_value());

  // The times are noon on March 5, 6 and 7. Rows 1 and 4 share a day and keep their order although
  // others stood between them; the carriage return and the blank line are gone.
  EXPECT_EQ(slurp(vault / "cold/2025/03/audit-chain-2025-03-05.jsonl"),
            "{\"timestampMs\":1741176000000,\"n\":1}\n{\"timestampMs\":1741176000001,\"n\":4}\n");
  EXPECT_EQ(slurp(vault / "cold/2025/03/audit-chain-2025-03-06.jsonl"), "{\"timestampMs\":1741262400000,\"n\":3}\n");
  // Row 2 loses the spaces around it but not the one inside, so rows are trimmed and not written
  // anew. Row 5 has its time as a string and row 6 has none, so both join today, and the last row
  // gets the line feed it lacked.
  EXPECT_EQ(slurp(vault / "hot/audit-chain-2025-03-07.jsonl"),
            "{\"timestampMs\": 1741348800000,\"n\":2}\n{\"timestampMs\":\"1741176000000\",\"n\":5}\n{\"n\":6}\n");
  // The anchor is carried over whole into today's file, since it has no rows to divide.
  EXPECT_EQ(slurp(vault / "hot/audit-anchor-2025-03-07.bin"), std::string(64, 'a'));
  EXPECT_EQ(slurp(vault / "cold/2025/03/interaction-log-2025-03-06.jsonl"), "{\"timestampMs\":1741262400000,\"r\":1}\n");
  EXPECT_EQ(slurp(vault / "hot/interaction-log-2025-03-07.jsonl"), "{\"timestampMs\":-5,\"r\":2}\n");
  // The sources are renamed and not deleted, which keeps the old data and stops the next start
  // from migrating it again.
  for (const char* name : {"audit-chain.jsonl", "audit-anchor.bin", "interaction-log.jsonl"}) {
    EXPECT_FALSE(fs::exists(vault / name)) << name;
    EXPECT_TRUE(fs::exists(vault / (std::string(name) + ".migrated"))) << name;
  }
  EXPECT_EQ(slurp(vault / "hot/README.txt"), kHotReadme);
  EXPECT_EQ(slurp(vault / "cold/README.txt"), kColdReadme);

  // A legacy chain placed again into a vault in daily use: nothing existing
  // is overwritten, identical day files count as done, others are kept beside.
  spit(vault / "audit-chain.jsonl", "{\"timestampMs\":1741262400000,\"n\":3}\n{\"timestampMs\":1741348800000,\"n\":7}\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(migrate_legacy_vaults(f.app()).has_value());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(vault / "cold/2025/03/audit-chain-2025-03-06.jsonl"), "{\"timestampMs\":1741262400000,\"n\":3}\n");
  // Row 3 produces the same bytes as the March 6 file already there, so no copy is made. Row 7
  // differs from today's file and lands beside it as conflict-1.
  EXPECT_FALSE(fs::exists(vault / "cold/2025/03/audit-chain-2025-03-06.jsonl.conflict-1"));
  EXPECT_EQ(slurp(vault / "hot/audit-chain-2025-03-07.jsonl.conflict-1"), "{\"timestampMs\":1741348800000,\"n\":7}\n");
  // The name ending in .migrated was taken by the first run, so the renamed source gets a conflict
  // suffix too.
  EXPECT_TRUE(fs::exists(vault / "audit-chain.jsonl.migrated.conflict-1"));
  EXPECT_NE(err.find("name clash"), std::string::npos);

  // A lone legacy anchor is left alone.
  FakeApp g;
  spit(g.data_dir() / "vault" / "audit-anchor.bin", "x");
  ASSERT_TRUE(migrate_legacy_vaults(g.app()).has_value());
  // Without a chain there is nothing to migrate: the anchor keeps its name, and neither folders
  // nor readmes appear.
  EXPECT_EQ(files_in(g.data_dir() / "vault"), std::vector<std::string>{"audit-anchor.bin"});
}

TEST(VaultMigration, DateBeyondYear9999StopsWithTheColdPathError) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  // About three million years after 1970: the year needs more than four digits, so the key no
  // longer fits the ten-character form that cold_dir_for_date accepts.
  spit(f.data_dir() / "vault" / "audit-chain.jsonl", "{\"timestampMs\":99999999999999999}\n");
  auto r = migrate_legacy_vaults(f.app());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Invalid date for cold path: ")) << r.error();
  // The source keeps its name after the failure, so no row is lost and a later start meets the
  // same file.
  EXPECT_TRUE(fs::exists(f.data_dir() / "vault" / "audit-chain.jsonl"));
}

TEST(VaultListing, FindsEachDayOnceInHotAndTwoLevelsBelowCold) {
  FakeApp f;
  VaultClock clock(kMar7Noon);
  // With no vault on disk the answer is an empty list and not an error.
  EXPECT_TRUE(list_dates_for_prefix(f.app(), "audit-chain-")->empty());
  fs::path v = f.data_dir() / "vault";
  // Below cold the depth counts and the folder names do not: cold/any/name is searched, while
  // files directly in cold or in cold/2025 are passed over. In hot, a further suffix, a one-digit
  // month and an empty key all disqualify a name.
  for (const char* p : {"hot/audit-chain-2025-03-07.jsonl", "cold/2025/03/audit-chain-2025-03-07.jsonl",
                        "cold/any/name/audit-chain-2024-01-09.jsonl", "hot/audit-chain-2023-05-01.jsonl",
                        "hot/audit-chain-2025-03-07.jsonl.bak", "hot/audit-chain-2025-3-07.jsonl",
                        "hot/audit-chain-.jsonl", "cold/audit-chain-2020-01-01.jsonl",
                        "cold/2025/audit-chain-2020-01-02.jsonl", "hot/interaction-log-2022-02-02.jsonl",
                        "hot/audit-anchor-2021-01-01.bin"})
    spit(v / p, "");
  // March 7 lies in both hot and cold but appears once, and the dates come sorted, whichever
  // folder they were found in.
  EXPECT_EQ(*list_dates_for_prefix(f.app(), "audit-chain-"),
            (std::vector<std::string>{"2023-05-01", "2024-01-09", "2025-03-07"}));
  EXPECT_EQ(*list_dates_for_prefix(f.app(), "interaction-log-"), std::vector<std::string>{"2022-02-02"});
}

}  // namespace
}  // namespace zv::state::vault_rollover
