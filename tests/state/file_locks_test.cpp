// Every change to a file that another process of the app also changes waits
// for that file's lock, and reads the file only once it holds it. The test
// holds the lock itself, as another process would, sees the writer wait on
// it, changes the files meanwhile as that process might, lets go, and checks
// that the writer worked from what it found after the wait.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "base/file_lock.h"
#include "base/fs_util.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/vault_clock.h"
#include "state/interaction_log.h"
#include "state/persona_store.h"
#include "state/reze_zadado.h"
#include "state/session_store.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::slurp;
using testing::spit;

// Whether some process or thread waits for the flock on `lock` ("->" lines
// of /proc/locks name the waiters, by device and inode).
bool someone_waits_on(const fs::path& lock) {
  struct stat st {};
  // The writer may not have made its way to the lock file yet; a file that is not there has nobody
  // waiting on it.
  if (::stat(lock.c_str(), &st) != 0) return false;
  // /proc/locks prints the inode after a colon and before a space. With both kept in the search
  // text, inode 123 becomes ":123 " and matches neither 1234 nor 9123.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream in("/proc/locks");
  for (std::string line; std::getline(in, line);)
    if (line.find("->") != std::string::npos && line.find(" FLOCK ") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  return false;
}

// Polls `cond` every 5 ms for up to 20 seconds. The condition is tried before the deadline is
// looked at, so one that already holds returns at once, and false is given only after a try that
// failed. The steady clock keeps a change of the system's time from cutting the wait short.
bool wait_until(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

const std::string kSession = "session_lock_0001";

// The session id is pasted in unescaped, so it must hold no quote or backslash.
std::string log_row(const std::string& session, int t) {
  return R"({"sessionId":")" + session + R"(","timestampMs":)" + std::to_string(t) + "}";
}

// The id is fixed and only the name differs: two personas made here share the file
// personas/custom_lock_1.json, which is what makes a create collide and an update or a deletion
// meet the other process's change.
state::persona_store::CustomPersona persona(const std::string& name) {
  state::persona_store::CustomPersona p;
  p.id = "custom_lock_1";
  p.display_name = name;
  p.icon = "\u25c6";
  p.color_accent = "#dc2626";
  return p;
}

// Each `meanwhile` makes a change that a writer which had read its files before taking the lock
// would miss, so `after` can tell the two orders apart. The first case has none: it shows the wait
// alone, and that the earlier row is kept.
TEST(FileLocks, EveryWriterWaitsForItsLockAndReadsAfterIt) {
  namespace il = state::interaction_log;
  namespace ss = state::session_store;
  namespace ps = state::persona_store;
  namespace rz = state::reze_zadado;
  // The writer runs on a thread of its own, so it gives its outcome back as text through the
  // future, and `after` judges that text on the test's thread together with the files.
  struct Case {
    const char* name;
    std::string lock;                                   // under the data folder
    std::function<void(FakeApp&)> before;               // the files as they were
    std::function<std::string(FakeApp&)> write;         // the writer; "" or its error
    std::function<void(FakeApp&)> meanwhile;            // another process, holding the lock
    std::function<void(FakeApp&, const std::string&)> after;
  };
  // The day in the name is the one the fixed clock gives in the loop below; the two must change
  // together.
  const fs::path today = fs::path("vault") / "hot" / "interaction-log-2025-03-07.jsonl";
  // Success becomes the empty string, so a case that expects "" expects the write to go through.
  auto status = [](const Status& st) { return st ? std::string() : st.error(); };
  const std::vector<Case> cases = {
      {"interaction log: an append", "vault/interaction-log.lock",
       [](FakeApp& f) { ASSERT_TRUE(il::append(f.app(), log_row("other_session_1", 1))); },
       [&](FakeApp& f) { return status(il::append(f.app(), log_row(kSession, 2))); }, nullptr,
       [&](FakeApp& f, const std::string&) {
         EXPECT_EQ(slurp(f.data_dir() / today), log_row("other_session_1", 1) + "\n" + log_row(kSession, 2) + "\n");
       }},
      {"interaction log: a deletion keeps a row appended before it read", "vault/interaction-log.lock",
       [&](FakeApp& f) { ASSERT_TRUE(il::append(f.app(), log_row(kSession, 1))); },
       [](FakeApp& f) {
         // A count and an error share one string here: "1" in `after` means one row was removed,
         // and an error's text would fail that comparison and show itself.
         auto n = il::delete_session(f.app(), kSession);
         return n ? std::to_string(*n) : n.error();
       },
       [&](FakeApp& f) {
         // Written straight to the file, since `il::append` would wait for the lock this very
         // thread is holding and the test would hang. The rows of the other cases' `meanwhile` are
         // put in place by hand for the same reason.
         std::ofstream(f.data_dir() / today, std::ios::app) << log_row("other_session_1", 2) << "\n";
       },
       [&](FakeApp& f, const std::string& removed) {
         EXPECT_EQ(removed, "1");
         EXPECT_EQ(slurp(f.data_dir() / today), log_row("other_session_1", 2) + "\n");
       }},
      {"sessions: a new meta sees the one archived meanwhile", "sessions/sessions.lock",
       [](FakeApp& f) { ASSERT_TRUE(ss::init_dir(f.app())); },
       [&](FakeApp& f) { return status(ss::create_meta(f.app(), kSession, "second")); },
       [&](FakeApp& f) { spit(f.data_dir() / "sessions" / "archive" / (kSession + ".meta.json"), "first"); },
       [&](FakeApp& f, const std::string& error) {
         // The other process put the id in the archive, not in active, so the check for a taken id
         // has to look in both folders.
         EXPECT_EQ(error, "id_collision");
         EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / "active" / (kSession + ".meta.json")));
       }},
      {"sessions: a line sees the chat archived meanwhile", "sessions/sessions.lock",
       [&](FakeApp& f) { ASSERT_TRUE(ss::create_meta(f.app(), kSession, "m")); },
       [&](FakeApp& f) { return status(ss::append(f.app(), kSession, R"({"role":"user","content":"line"})")); },
       [&](FakeApp& f) {
         const fs::path sessions = f.data_dir() / "sessions";
         // A rename does not make its target's folder, and nothing in this case has archived a
         // chat before.
         fs::create_directories(sessions / "archive");
         fs::rename(sessions / "active" / (kSession + ".meta.json"), sessions / "archive" / (kSession + ".meta.json"));
       },
       [&](FakeApp& f, const std::string& error) {
         EXPECT_EQ(error, "session_archived");
         // A line written now would leave half a chat in active while its meta lies in the
         // archive.
         EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / "active" / (kSession + ".jsonl")));
       }},
      {"sessions: a restore sees the id taken meanwhile", "sessions/sessions.lock",
       [&](FakeApp& f) {
         ASSERT_TRUE(ss::create_meta(f.app(), kSession, "a"));
         ASSERT_TRUE(ss::archive(f.app(), kSession));
       },
       [&](FakeApp& f) { return status(ss::restore_from_archive(f.app(), kSession)); },
       [&](FakeApp& f) { spit(f.data_dir() / "sessions" / "active" / (kSession + ".jsonl"), "B\n"); },
       [&](FakeApp& f, const std::string& error) {
         // The other process left only a .jsonl, no meta, so either file of a chat is enough to
         // take the id. The next check shows that its content was not replaced by the restored
         // chat.
         EXPECT_EQ(error, "session_id_taken: a session with this id is already in active; the move would replace it");
         EXPECT_EQ(slurp(f.data_dir() / "sessions" / "active" / (kSession + ".jsonl")), "B\n");
       }},
      {"sessions: a meta update sees the chat deleted meanwhile", "sessions/sessions.lock",
       [&](FakeApp& f) { ASSERT_TRUE(ss::create_meta(f.app(), kSession, "a")); },
       [&](FakeApp& f) { return status(ss::update_meta(f.app(), kSession, ss::kActive, "b")); },
       [&](FakeApp& f) { fs::remove(f.data_dir() / "sessions" / "active" / (kSession + ".meta.json")); },
       [&](FakeApp& f, const std::string& error) {
         EXPECT_EQ(error, "session_not_found");
         // An update that wrote the meta without looking again would bring the deleted chat back.
         EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / "active" / (kSession + ".meta.json")));
       }},
      {"sessions: a deletion takes the line appended meanwhile with it", "sessions/sessions.lock",
       [&](FakeApp& f) {
         ASSERT_TRUE(ss::create_meta(f.app(), kSession, "m"));
         ASSERT_TRUE(ss::append(f.app(), kSession, R"({"role":"user","content":"first"})"));
       },
       [&](FakeApp& f) { return status(ss::remove(f.app(), kSession, ss::kActive)); },
       [&](FakeApp& f) {
         // The line lands after the deletion was asked for but before it holds the lock. Both
         // files of the chat must still go, with no remnant holding "second".
         std::ofstream(f.data_dir() / "sessions" / "active" / (kSession + ".jsonl"), std::ios::app) << "second\n";
       },
       [&](FakeApp& f, const std::string& error) {
         EXPECT_EQ(error, "");
         EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / "active" / (kSession + ".jsonl")));
         EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / "active" / (kSession + ".meta.json")));
       }},
      {"personas: a create sees the one made meanwhile", "personas/personas.lock",
       [](FakeApp& f) { ASSERT_TRUE(ps::init_dir(f.app())); },
       [](FakeApp& f) {
         auto r = ps::create(f.app(), persona("mine"));
         return r ? std::string() : r.error();
       },
       [](FakeApp& f) { spit(f.data_dir() / "personas" / "custom_lock_1.json", "theirs"); },
       [](FakeApp& f, const std::string& error) {
         // The file made meanwhile holds "theirs", which is no persona at all: that it exists is
         // enough to refuse the create, and its bytes stay as they were.
         EXPECT_EQ(error, "id_collision");
         EXPECT_EQ(slurp(f.data_dir() / "personas" / "custom_lock_1.json"), "theirs");
       }},
      {"personas: an update sees the one deleted meanwhile", "personas/personas.lock",
       [](FakeApp& f) { ASSERT_TRUE(ps::create(f.app(), persona("old"))); },
       [](FakeApp& f) {
         auto r = ps::update(f.app(), persona("new"));
         return r ? std::string() : r.error();
       },
       [](FakeApp& f) { fs::remove(f.data_dir() / "personas" / "custom_lock_1.json"); },
       [](FakeApp& f, const std::string& error) {
         // As with the sessions, an update must not create the file anew once the persona is gone.
         EXPECT_EQ(error, "not_found");
         EXPECT_FALSE(fs::exists(f.data_dir() / "personas" / "custom_lock_1.json"));
       }},
      {"personas: a deletion takes the update made meanwhile with it", "personas/personas.lock",
       [](FakeApp& f) { ASSERT_TRUE(ps::create(f.app(), persona("old"))); },
       [](FakeApp& f) {
         auto r = ps::remove(f.app(), "custom_lock_1");
         return r ? std::to_string(*r) : r.error();
       },
       [](FakeApp& f) { spit(f.data_dir() / "personas" / "custom_lock_1.json", "updated"); },
       [](FakeApp& f, const std::string& removed) {
         EXPECT_EQ(removed, "1");
         EXPECT_FALSE(fs::exists(f.data_dir() / "personas" / "custom_lock_1.json"));
       }},
      {"state file: a change keeps what was saved meanwhile", "reze-zadado-state.lock",
       [](FakeApp& f) { ASSERT_TRUE(rz::save(f.app(), rz::default_state())); },
       [](FakeApp& f) {
         // The change touches the name alone. What the callback is handed must be the state as
         // read under the lock, or writing it back would undo the other save.
         auto r = rz::update(f.app(), [](rz::RezeZadadoState& s) -> Status {
           s.profile.display_name = "Ana";
           return {};
         });
         return r ? std::string() : r.error();
       },
       [](FakeApp& f) {
         // Built from the defaults, so this save knows nothing of "Ana". Only a writer that reads
         // it after the wait can end with both the flag and the name in the file.
         auto s = rz::default_state();
         s.preferences["telemetryHudEnabled"] = true;
         ASSERT_TRUE(fsx::atomic_write(f.data_dir() / rz::kStateFileName, dump_pretty(rz::to_json(s))));
       },
       [](FakeApp& f, const std::string& error) {
         EXPECT_EQ(error, "");
         auto text = slurp(f.data_dir() / rz::kStateFileName);
         EXPECT_NE(text.find("\"Ana\""), std::string::npos) << text;
         EXPECT_NE(text.find("\"telemetryHudEnabled\": true"), std::string::npos) << "the save made meanwhile was lost: " << text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    // Runs before the test takes the lock: these calls change the same files and would otherwise
    // wait for it on this thread for good.
    c.before(f);
    const fs::path lock_path = f.data_dir() / c.lock;
    // Declared first so that it is let go last: a failed check must not
    // leave the writer waiting for the lock while its future is joined.
    std::future<std::string> writer;
    // An optional, so that the lock can be let go in the middle of the scope by `reset()`, yet is
    // also let go when an ASSERT leaves the test early.
    std::optional<fsx::FileLock> held;
    {
      auto lock = fsx::FileLock::acquire(lock_path);
      ASSERT_TRUE(lock.has_value()) << lock.error();
      held.emplace(std::move(*lock));
    }
    // The async policy is needed: a deferred task would start only at `get()`, so nobody would
    // ever wait on the lock and the poll below would run into its deadline.
    writer = std::async(std::launch::async, [&] { return c.write(f); });
    // The second condition ends the poll early for a writer that never stops at the lock;
    // otherwise such a case would take the whole 20 seconds to fail.
    bool waited = wait_until([&] {
      return someone_waits_on(lock_path) ||
             writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    ASSERT_TRUE(waited);
    // The test still holds the lock here, so a writer that is already done cannot have waited for
    // it. The failure is noted and the remaining cases still run.
    if (writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      ADD_FAILURE() << "wrote without the lock";
      continue;
    }
    // An empty std::function throws when called, and the first case has no `meanwhile`.
    if (c.meanwhile) c.meanwhile(f);
    // The lock must go before `writer.get()`, which blocks until the writer is done; the other way
    // round both sides would wait forever. Since `get()` is an argument, the writer has finished
    // before `after` looks at the files.
    held.reset();
    c.after(f, writer.get());
  }
}

}  // namespace
}  // namespace zv
