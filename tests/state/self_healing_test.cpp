#include "state/self_healing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "base/fs_util.h"
#include "state/audit_vault.h"

namespace zv {
namespace {

using testing::FakeApp;
namespace fs = std::filesystem;

Json heal(FakeApp& f) {
  auto r = f.call("run_self_healing");
  EXPECT_TRUE(r) << r.error();
  return r.value_or(Json());
}

Json report(bool repaired, bool clean, std::vector<std::string> warnings, std::vector<fs::path> created) {
  Json j = Json::object();
  j["repaired"] = repaired;
  j["auditVaultClean"] = clean;
  j["warnings"] = warnings;
  j["created"] = Json::array();
  for (const auto& p : created) j["created"].push_back(p.string());
  return j;
}

TEST(SelfHealing, CreatesWhatIsMissingOnceAndPrivately) {
  FakeApp f;
  const fs::path d = f.data_dir();
  EXPECT_EQ(heal(f), report(true, true, {},
                            {d, d / "vault", d / "security", d / "logs", d / "recovery", d / "reze-zadado-state.json",
                             d / "logs" / "kernel-log.md"}));
  for (const auto& dir : {d, d / "vault", d / "security", d / "logs", d / "recovery"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // The empty state file it leaves loads as the default state.
  EXPECT_EQ(fs::file_size(d / "reze-zadado-state.json"), 0u);
  auto loaded = f.call("load_reze_zadado_state");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)["profile"]["profileId"], "local-signed-out");

  EXPECT_EQ(heal(f), report(false, true, {}, {}));

  fs::remove_all(d / "logs");
  EXPECT_EQ(heal(f), report(true, true, {}, {d / "logs", d / "logs" / "kernel-log.md"}));

  // Existing items of any content or kind are left alone.
  ASSERT_TRUE(fsx::atomic_write(d / "reze-zadado-state.json", "{broken"));
  fs::remove_all(d / "security");
  ASSERT_TRUE(fsx::atomic_write(d / "security", "not a directory"));
  EXPECT_EQ(heal(f), report(false, true, {}, {}));
  EXPECT_EQ(fsx::read_file(d / "reze-zadado-state.json").value(), "{broken");
}

TEST(SelfHealing, BrokenChainLeavesTheNoticeOnce) {
  FakeApp f;
  const fs::path d = f.data_dir();
  heal(f);
  state::audit_vault::AuditSealRequest req;
  req.event_type = "audit.test";
  ASSERT_TRUE(state::audit_vault::seal(f.app(), req));
  for (const auto& e : fs::directory_iterator(d / "vault" / "hot")) {
    if (e.path().filename().string().starts_with("audit-anchor-")) {
      ASSERT_TRUE(fsx::atomic_write(e.path(), std::string(64, 'f')));
    }
  }
  const std::string warning(state::self_healing::kVerificationWarning);
  const fs::path notice = d / "recovery" / "audit-vault-review-required.txt";
  EXPECT_EQ(heal(f), report(true, false, {warning}, {notice}));
  std::string text = fsx::read_file(notice).value();
  EXPECT_EQ(text.size(), 144u);
  EXPECT_EQ(state::audit_vault::hash_text(text).substr(0, 8), "123936a1");
  EXPECT_EQ(heal(f), report(false, false, {warning}, {}));
}

TEST(SelfHealing, UncreatableDataDirectoryIsTheError) {
  testing::TempDir tmp;
  ASSERT_TRUE(fsx::atomic_write(tmp.path() / "file", "x"));
  HeadlessApp app({}, tmp.path() / "file" / "data");
  state::self_healing::VaultChecks checks{[](AppHandle&) -> Result<std::pair<fs::path, bool>> { return fail("unused"); },
                                          [](AppHandle&) -> Result<bool> { return true; }};
  auto r = state::self_healing::run_with(app, checks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create directory " + (tmp.path() / "file" / "data").string() +
                           ": Not a directory (os error 20)");
}

// A data directory that another tool or an older install left open to the
// group or to others is narrowed to the user alone, and that is sealed once;
// one already private is left as it is.
TEST(SelfHealing, AnOpenDataDirectoryIsTightenedOnceAndSealed) {
  const std::string event = state::self_healing::kDataDirTightenedEvent;
  for (unsigned mode : {0777u, 0755u, 0770u, 0701u, 0700u}) {
    FakeApp f;
    const fs::path d = f.data_dir();
    fs::create_directories(d);
    ASSERT_EQ(::chmod(d.c_str(), mode), 0);
    heal(f);
    heal(f);
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << mode;
    std::vector<Json> seals;
    for (const auto& l : testing::audit_lines(d))
      if (l["eventType"] == event) seals.push_back(l);
    if (mode == 0700u) {
      EXPECT_TRUE(seals.empty());
      continue;
    }
    ASSERT_EQ(seals.size(), 1u) << std::oct << mode;
    char text[64];
    std::snprintf(text, sizeof text, "data_dir_mode:%04o->0700", mode);
    EXPECT_EQ(seals[0]["payloadHash"], state::audit_vault::hash_text(text));
    EXPECT_EQ(seals[0]["riskTier"], "medium");
    EXPECT_TRUE(f.call("verify_audit_vault").value().get<bool>());
  }
}

// A data folder reached through a symbolic link is narrowed where it lies
// (the link itself stays), and what an older install left open inside it is
// narrowed too: the owner's own bits stay, links inside are neither followed
// nor changed.
TEST(SelfHealing, NarrowsALinkedDataFolderAtItsTargetAndWhatLiesInside) {
  FakeApp f;
  const fs::path target = f.root() / "elsewhere";
  const fs::path outside = f.root() / "outside.txt";
  fs::create_directories(target);
  fs::create_directory_symlink(target, f.data_dir());
  ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
  ASSERT_TRUE(fsx::atomic_write(outside, "not the app's", 0644));
  fs::create_symlink(outside, target / "link-out");

  struct Item {
    const char* path;
    bool folder;
    unsigned before, after;
  } items[] = {
      {"sessions", true, 0755, 0700},
      {"sessions/a.meta.json", false, 0644, 0600},
      {"sessions/nested", true, 0777, 0700},
      {"sessions/nested/b.md", false, 0666, 0600},
      {"tools", true, 0750, 0700},
      {"tools/run.sh", false, 0755, 0700},
      {"security", true, 0700, 0700},
      {"security/local-profile-credential.txt", false, 0600, 0600},
      {"notes.txt", false, 0400, 0400},
  };
  for (const auto& i : items) {
    const fs::path p = target / i.path;
    if (i.folder) fs::create_directory(p);
    else ASSERT_TRUE(fsx::atomic_write(p, "x"));
  }
  // Modes set deepest first, so that a closed folder never hides one below.
  for (auto it = std::rbegin(items); it != std::rend(items); ++it)
    ASSERT_EQ(::chmod((target / it->path).c_str(), it->before), 0) << it->path;

  heal(f);
  heal(f);
  auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  EXPECT_TRUE(fs::is_symlink(f.data_dir()));
  EXPECT_EQ(mode_of(target), 0700u);
  for (const auto& i : items) EXPECT_EQ(mode_of(target / i.path), i.after) << i.path;
  EXPECT_TRUE(fs::is_symlink(target / "link-out"));
  EXPECT_EQ(mode_of(outside), 0644u);

  std::vector<Json> seals;
  for (const auto& l : testing::audit_lines(f.data_dir()))
    if (l["eventType"] == state::self_healing::kDataDirTightenedEvent) seals.push_back(l);
  ASSERT_EQ(seals.size(), 1u);
  EXPECT_EQ(seals[0]["payloadHash"], state::audit_vault::hash_text("data_dir_mode:0777->0700"));
}

// A process that stays alive until the object ends (it waits on a pipe that
// only the object closes), standing for a writer that is still running.
class LiveProcess {
 public:
  LiveProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      while (::read(fds[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    hold_ = fds[1];
  }
  ~LiveProcess() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

pid_t ended_process() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// What killed writers left (files, and folders a corpus was being built in)
// goes, in every folder of the data folder; what a live process still owns,
// names of another pattern, links and what they lead to, the web view's
// own folder and the user's documents in a corpus stay. A process id now held by a process that started after the
// temporary was last written was handed on: its temporary goes.
TEST(SelfHealing, RemovesWhatKilledWritersLeftAnywhere) {
  FakeApp f;
  const fs::path d = f.data_dir();
  heal(f);
  LiveProcess live;
  ASSERT_GT(live.pid(), 0);
  const std::string gone = std::to_string(ended_process()), alive = std::to_string(live.pid()),
                    self = std::to_string(::getpid());
  const fs::path outside = f.root() / "outside";
  fs::create_directories(outside);
  testing::spit(outside / ("far.json.tmp-" + gone + "-0"), "not the app's");
  struct Item {
    std::string path;
    enum Kind { File, Folder, Link } kind;
    bool stays;
    bool written_long_ago = false;
  } items[] = {
      {"sessions/active/s1.jsonl.tmp-" + gone + "-4", Item::File, false},
      {"personas/p.json.tmp-" + gone + "-0", Item::File, false},
      {"corpora/c1/meta.json.tmp-" + gone + "-0", Item::File, false},
      {"secrets/key.enc.tmp-" + gone + "-2", Item::File, false},
      {"a/b/c/d/e/deep.json.tmp-" + gone + "-1", Item::File, false},
      {"reze-zadado-state.json.new-" + gone + "-1", Item::File, false},
      {"corpora/c2.tmp-" + gone + "-0", Item::Folder, false},
      {"sessions/active/s2.jsonl.tmp-" + alive + "-0", Item::File, true},
      {"corpora/c3.tmp-" + alive + "-0", Item::Folder, true},
      {"sessions/active/s3.jsonl.tmp-" + self + "-0", Item::File, true},
      {"personas/p2.json.tmp-" + alive + "-3", Item::File, false, true},
      {"corpora/c4.tmp-" + alive + "-1", Item::Folder, false, true},
      {"sessions/active/s4.tmp-x-1", Item::File, true},
      {"sessions/active/s5.tmp-1", Item::File, true},
      {"sessions/active/s6.jsonl.tmp-" + gone + "-", Item::File, true},
      {"webview/storage.tmp-" + gone + "-0", Item::File, true},
      {"corpora/c1/docs/report.tmp-" + gone + "-0", Item::File, true},
      {"corpora/c1/docs/drafts/notes.tmp-" + gone + "-1", Item::File, true},
      {"sessions/link.tmp-" + gone + "-0", Item::Link, true},
  };
  for (const auto& i : items) {
    const fs::path p = d / i.path;
    fs::create_directories(p.parent_path());
    if (i.kind == Item::File) testing::spit(p, "partial");
    if (i.kind == Item::Folder) testing::spit(p / "docs" / "a.txt", "partial");
    if (i.kind == Item::Link) fs::create_symlink(outside / ("far.json.tmp-" + gone + "-0"), p);
    if (i.written_long_ago) {
      const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << i.path;
    }
  }
  fs::create_directory_symlink(outside, d / "sessions" / "linked");

  heal(f);
  for (const auto& i : items) EXPECT_EQ(fs::exists(fs::symlink_status(d / i.path)), i.stays) << i.path;
  EXPECT_TRUE(fs::exists(outside / ("far.json.tmp-" + gone + "-0")));
  EXPECT_TRUE(fs::is_symlink(d / "sessions" / "linked"));
}

}  // namespace
}  // namespace zv
