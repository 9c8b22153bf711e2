// A FIFO, where a data file belongs, is refused at once in words: opening one
// for reading waits in open(2) for a writer that never comes, so a command that
// did would hang for good, its time-out and the self-healing with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/fs_util.h"
#include "base/json.h"
#include "fakes/fake_app.h"
#include "fakes/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

constexpr const char* kSession = "chat_20250101_0001";

// The first file below `root` whose name starts with `prefix`.
fs::path find_file(const fs::path& root, const std::string& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  }
  return {};
}

// Runs `call` with a deadline; a call still waiting is let go by a writer
// opening the FIFO, so the test ends either way.
std::string answer_within(const fs::path& fifo, const std::function<CmdResult()>& call) {
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    running.wait();
    if (fd >= 0) ::close(fd);
    return "still waiting after 30 s";
  }
  auto r = running.get();
  return dump_compact(r ? *r : r.error());
}

TEST(SpecialFiles, AFifoWhereADataFileBelongsIsRefusedAtOnce) {
  struct Case {
    std::string file;  // a name prefix under the data folder
    std::string command;
    Json args;
    bool refused = true;  // else the command goes on without that file (a seal's side records)
  };
  const std::vector<Case> cases = {
      {"reze-zadado-state.json", "load_reze_zadado_state", Json::object()},
      {"audit-chain-", "seal_audit_event", {{"request", {{"eventType", "audit.cmd"}}}}},
      {"audit-chain-", "audit_vault_read_tail", {{"limit", 5}}},
      {"audit-chain-", "run_self_healing", Json::object(), false},
      {"audit-chain-", "verify_audit_vault", Json::object(), false},
      {"audit-meta-", "seal_audit_event",
       {{"request", {{"eventType", "audit.cmd"}, {"payload", {{"note", "with a meta line"}}}}}},
       false},
      {"kernel-log", "seal_audit_event", {{"request", {{"eventType", "audit.cmd"}}}}, false},
      {"kernel-log", "run_self_healing", Json::object(), false},
      {std::string(kSession) + ".jsonl", "sessions_load", {{"id", kSession}, {"scope", "active"}}},
      {"interaction-log-", "interaction_log_read_tail", {{"limit", 5}, {"beforeTimestampMs", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.command);
    FakeApp f;
    // Every file the cases name, made as the app makes them.
    ASSERT_TRUE(f.call("save_reze_zadado_state", {{"state", *f.call("load_reze_zadado_state")}}));
    ASSERT_TRUE(f.call("seal_audit_event", {{"request", {{"eventType", "audit.cmd"}, {"payload", {{"a", "b"}}}}}}));
    ASSERT_TRUE(f.call("sessions_append", {{"id", kSession}, {"line", R"({"role":"user","content":"hi"})"}}));
    ASSERT_TRUE(f.call("interaction_log_append",
                       {{"jsonLine", R"({"schemaVersion":1,"sessionId":"session_abc_123","timestampMs":7,"content":"hi"})"}}));
    const fs::path target = find_file(f.data_dir(), c.file);
    ASSERT_FALSE(target.empty()) << "no file named " << c.file << "…";
    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);

    std::string got = answer_within(target, [&] { return f.call(c.command, c.args); });
    EXPECT_NE(got, "still waiting after 30 s");
    // A reader fails naming what it found; a seal's side records are
    // skipped, as when their files cannot be written.
    if (c.refused) {
      EXPECT_NE(got.find("not a regular file (a FIFO)"), std::string::npos) << got.substr(0, 300);
    }
  }
}

// A file longer than what it may hold is refused by its length, before a
// byte of it is read.
TEST(SpecialFiles, AWholeFileReadIsBoundedByWhatTheFileMayHold) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "big.json";
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3 * 1024 * 1024), 0);  // sparse: nothing is written
    ::close(fd);
  }
  auto r = fsx::read_file(file, 1024 * 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a file of 3145728 bytes, more than 1048576");
  EXPECT_TRUE(fsx::read_file(file, 3 * 1024 * 1024));
  auto big = fsx::read_file(file, fsx::kMaxWholeFileBytes);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 3u * 1024 * 1024);

  // The state file holds what one save wrote: three gigabytes are not read.
  FakeApp f;
  ASSERT_TRUE(f.call("save_reze_zadado_state", {{"state", *f.call("load_reze_zadado_state")}}));
  const fs::path state = find_file(f.data_dir(), "reze-zadado-state.json");
  ASSERT_FALSE(state.empty());
  fs::resize_file(state, 3ull << 30);
  auto loaded = f.call("load_reze_zadado_state");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            Json("Failed to read Reze Zadado state: a file of 3221225472 bytes, more than 134217728"));
}

}  // namespace
}  // namespace zv
