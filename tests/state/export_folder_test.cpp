// Where the save dialog opens: the folder of the last export, kept across
// starts, else the documents folder, else home; never a folder that is gone.
#include "state/export_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/fake_app.h"
#include "fakes/files.h"

namespace zv::state::export_folder {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;

// A refused call must leave the kept folder alone, so the good path is remembered first and the
// bad one tried after it. `last` answers nullopt until something is kept.
TEST(ExportFolder, RemembersTheFolderOfTheChosenPath) {
  FakeApp f;
  fs::create_directories(f.data_dir());
  EXPECT_EQ(last(f.app()), std::nullopt);
  const fs::path reports = f.root() / "reports";
  fs::create_directories(reports);
  ASSERT_TRUE(remember(f.app(), reports / "chat.pdf"));
  EXPECT_EQ(last(f.app()), reports);
  // The kept file holds the folder's path and nothing else, not even a line feed. The next test
  // writes such bytes by hand, so both tests depend on this format.
  EXPECT_EQ(testing::slurp(f.data_dir() / kFileName), reports.string());
  // A path without a folder changes nothing.
  EXPECT_FALSE(remember(f.app(), "chat.pdf"));
  EXPECT_EQ(last(f.app()), reports);
}

TEST(ExportFolder, StartsInTheFirstFolderThatIsThere) {
  FakeApp f;
  const fs::path last_dir = f.root() / "exports", docs = f.root() / "Documents", home = f.root() / "home";
  const fs::path file = f.root() / "a-file", gone = f.root() / "gone";
  for (const auto& d : {last_dir, docs, home}) fs::create_directories(d);
  testing::spit(file, "x");
  // PATH_MAX counts the closing NUL, so a slash and PATH_MAX letters make a path that no system
  // call takes. The lookup has to fall through to documents, not fail.
  const std::string too_long = "/" + std::string(PATH_MAX, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> kept;  // the file's bytes; nullopt: no file
    std::optional<fs::path> documents;
    fs::path home;
    fs::path expected;
  } cases[] = {
      {"the last export's folder", last_dir.string(), docs, home, last_dir},
      {"nothing kept: documents", std::nullopt, docs, home, docs},
      {"kept folder removed since", gone.string(), docs, home, docs},
      {"kept path is a file", file.string(), docs, home, docs},
      {"kept path is relative", "exports", docs, home, docs},
      {"kept file holds no path", too_long, docs, home, docs},
      {"kept path holds a NUL", last_dir.string() + std::string(1, '\0'), docs, home, docs},
      {"no documents folder named: home", std::nullopt, std::nullopt, home, home},
      {"documents folder missing: home", std::nullopt, gone, home, home},
      {"nothing there at all", gone.string(), gone, gone, fs::path()},
  };
  for (const Case& c : cases) {
    // The cases share one app, so the file of the case before must go first. Without this,
    // "nothing kept" would still read the `last_dir` written by the first case and miss `docs`.
    fs::remove(f.data_dir() / kFileName);
    if (c.kept) testing::spit(f.data_dir() / kFileName, *c.kept);
    EXPECT_EQ(starting_folder(f.app(), c.documents, c.home), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zv::state::export_folder
