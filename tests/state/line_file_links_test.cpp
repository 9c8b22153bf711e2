// A symbolic link in the place of a transcript, an interaction-log day or the
// audit chain is not followed: to itself, to a file elsewhere or to nothing,
// the check and the append refuse it in the same words, the readers too, and
// what it leads to is neither written nor made. Deleting the chat removes
// the link and leaves what it leads to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/vault_clock.h"
#include "state/audit_vault.h"

namespace zv::state {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::kMar7Noon;
using testing::slurp;
using testing::VaultClock;

constexpr std::string_view kLink = "not a regular file (a symbolic link)";
const std::string kSession = "chat_20250101_0001";

enum class Target { Itself, AFile, Nothing };
struct LinkCase {
  const char* name;
  Target target;
};
constexpr LinkCase kLinks[] = {{"a loop", Target::Itself}, {"to a file", Target::AFile}, {"dangling", Target::Nothing}};

// Puts the link at `at`; answers the file it leads to (none for a loop).
fs::path place_link(const LinkCase& c, const fs::path& at, const fs::path& elsewhere) {
  fs::create_directories(at.parent_path());
  switch (c.target) {
    case Target::Itself: EXPECT_EQ(::symlink(at.filename().c_str(), at.c_str()), 0); return {};
    case Target::AFile: testing::spit(elsewhere, "the user's own words\n"); break;
    case Target::Nothing: break;
  }
  EXPECT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0);
  return elsewhere;
}

// The link and what it leads to are as they were placed.
void expect_untouched(const LinkCase& c, const fs::path& at, const fs::path& target) {
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at)));
  if (c.target == Target::AFile) {
    EXPECT_EQ(slurp(target), "the user's own words\n");
  }
  if (c.target == Target::Nothing) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  }
}

std::string error_of(FakeApp& f, const std::string& cmd, Json args) {
  auto r = f.call(cmd, args);
  EXPECT_FALSE(r.has_value()) << cmd << " answered " << (r ? r->dump() : "");
  return r ? "" : r.error().get<std::string>();
}

TEST(LineFileLinks, ATranscriptLinkIsRefusedByTheCheckAndTheAppendAlike) {
  const std::string line = R"({"id":"m1","content":"東京"})";
  const std::string refused = "Failed to open session transcript: " + std::string(kLink);
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    ASSERT_TRUE(f.call("sessions_create_meta", {{"id", kSession}, {"metaRaw", "{}"}}).has_value());
    const fs::path at = f.data_dir() / "sessions" / "active" / (kSession + ".jsonl");
    const fs::path target = place_link(c, at, f.root() / "elsewhere.jsonl");
    // Asked three times, as a turn may ask before each of its lines.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(error_of(f, "sessions_check_append", {{"id", kSession}, {"line", line}}), refused);
      EXPECT_EQ(error_of(f, "sessions_append", {{"id", kSession}, {"line", line}}), refused);
    }
    EXPECT_EQ(error_of(f, "sessions_load", {{"id", kSession}, {"scope", "active"}}),
              "Failed to read session transcript: " + std::string(kLink));
    expect_untouched(c, at, target);
  }
}

// A chat deleted takes its transcript with it, a link in its place too:
// the link goes, whatever it leads to, and what it leads to stays as it was.
TEST(LineFileLinks, DeletingAChatRemovesItsTranscriptLinkAndNothingItLeadsTo) {
  for (const char* scope : {"active", "archive"}) {
    for (const auto& c : kLinks) {
      SCOPED_TRACE(std::string(scope) + ", " + c.name);
      FakeApp f;
      ASSERT_TRUE(f.call("sessions_create_meta", {{"id", kSession}, {"metaRaw", "{}"}}).has_value());
      if (std::string_view(scope) == "archive") {
        ASSERT_TRUE(f.call("sessions_archive", {{"id", kSession}}).has_value());
      }
      const fs::path dir = f.data_dir() / "sessions" / scope;
      const fs::path at = dir / (kSession + ".jsonl");
      const fs::path target = place_link(c, at, f.root() / "elsewhere.jsonl");
      auto deleted = f.call("sessions_delete", {{"id", kSession}, {"scope", scope}});
      ASSERT_TRUE(deleted.has_value()) << deleted.error();
      EXPECT_EQ(*deleted, Json(nullptr));
      EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (kSession + ".meta.json"))));
      if (c.target == Target::AFile) {
        EXPECT_EQ(slurp(target), "the user's own words\n");
      }
      if (c.target == Target::Nothing) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      }
    }
  }
}

TEST(LineFileLinks, AnInteractionLogLinkIsRefusedByItsAppendAndItsReaders) {
  const std::string row = R"({"sessionId":")" + kSession + R"(","timestampMs":1741348800000,"content":"東京"})";
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    VaultClock clock(kMar7Noon);
    const fs::path at = f.data_dir() / "vault" / "hot" / "interaction-log-2025-03-07.jsonl";
    const fs::path target = place_link(c, at, f.root() / "elsewhere.jsonl");
    EXPECT_EQ(error_of(f, "interaction_log_append", {{"jsonLine", row}}),
              "Failed to open interaction log: " + std::string(kLink));
    EXPECT_EQ(error_of(f, "interaction_log_read_tail", {{"limit", 10}}),
              "Failed to read interaction log: " + std::string(kLink));
    EXPECT_EQ(error_of(f, "interaction_log_read_session", {{"sessionId", kSession}}),
              "Failed to open interaction log: " + std::string(kLink));
    expect_untouched(c, at, target);
  }
}

TEST(LineFileLinks, AnAuditChainLinkIsRefusedBySealAndCheck) {
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    VaultClock clock(kMar7Noon);
    const fs::path at = f.data_dir() / "vault" / "hot" / "audit-chain-2025-03-07.jsonl";
    const fs::path target = place_link(c, at, f.root() / "elsewhere.jsonl");
    auto sealed = audit_vault::seal(f.app(), audit_vault::AuditSealRequest{.event_type = "audit.link"});
    ASSERT_FALSE(sealed.has_value());
    EXPECT_TRUE(sealed.error().ends_with(kLink)) << sealed.error();
    auto checked = audit_vault::verify(f.app());
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().ends_with(kLink)) << checked.error();
    expect_untouched(c, at, target);
  }
}

}  // namespace
}  // namespace zv::state
