#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fakes/file_size_limit.h"
#include "fakes/temp_dir.h"
#include "fakes/files.h"
#include "fakes/peak_memory.h"
#include "fakes/thread_reads.h"
#include "base/fs_util.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The error of a result, or "" when there is none.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string() : r.error();
}

size_t entries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(FsUtil, AppendedLinesArriveWholeOrNotAtAll) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "log.jsonl";
  ASSERT_TRUE(fsx::append_line(log, "first"));
  auto file = fsx::AppendFile::open(log);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_line("second"));
  EXPECT_EQ(fsx::read_file(log).value_or(""), "first\nsecond\n");
  EXPECT_EQ(mode_of(log), 0600u);

  {
    // The line does not fit: what did get written is cut back.
    testing::ScopedFileSizeLimit limit(20);
    auto cut = file->write_line(std::string(40, 'x'));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), fsx::os_error(ENOSPC));
  }
  EXPECT_EQ(fsx::read_file(log).value_or(""), "first\nsecond\n");

  auto missing = fsx::AppendFile::open(dir.path() / "absent.md", 0600, /*create=*/false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fsx::os_error(ENOENT));
  EXPECT_FALSE(fs::exists(dir.path() / "absent.md"));
}

TEST(FsUtil, AtomicWriteNamesTheFailedStepAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "state.json";
  ASSERT_TRUE(fsx::atomic_write(target, "old"));
  ASSERT_TRUE(fsx::atomic_write(target, "new"));
  EXPECT_EQ(fsx::read_file(target).value_or(""), "new");
  EXPECT_EQ(mode_of(target), 0600u);

  fs::create_directories(dir.path() / "taken" / "inside");
  struct Case {
    fs::path path;
    fsx::WriteStep step;
    int err;
  } cases[] = {
      {dir.path() / "no-such-dir" / "f", fsx::WriteStep::Open, ENOENT},
      {dir.path() / "taken", fsx::WriteStep::Rename, EISDIR},
  };
  for (const auto& c : cases) {
    auto r = fsx::atomic_write_steps(c.path, "bytes");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().step, c.step) << c.path;
    EXPECT_EQ(r.error().text, fsx::os_error(c.err)) << c.path;
  }
  {
    testing::ScopedFileSizeLimit limit(4);
    auto r = fsx::atomic_write_steps(target, "too long for the limit");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, fsx::WriteStep::Write);
  }
  EXPECT_EQ(fsx::read_file(target).value_or(""), "new");
  EXPECT_EQ(entries(dir.path()), 2u);  // state.json and taken/
}

// Where a folder belongs only a folder, or a link to one, will do: anything
// else is an error here, not a success that leaves the first file made
// inside it to fail later under another name.
TEST(FsUtil, CreateDirsAcceptsOnlyAFolderWhereOneBelongs) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "file";
  ASSERT_TRUE(fsx::atomic_write(file, "kept"));
  fs::create_directory(dir.path() / "folder");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  struct Case {
    fs::path path;
    int err;  // 0: made or already there
  } cases[] = {
      {file, ENOTDIR},
      {file / "below", ENOTDIR},
      {dir.path() / "dangling", EEXIST},
      {dir.path() / "folder", 0},
      {dir.path() / "link", 0},
      {dir.path() / "new" / "deep", 0},
  };
  for (const auto& c : cases) {
    auto r = fsx::create_dirs(c.path);
    if (c.err == 0) {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), fsx::os_error(c.err)) << c.path;
    }
  }
  EXPECT_EQ(fsx::read_file(file).value_or(""), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(FsUtil, ReadFileReadsPastAReportedSizeOfZero) {
  // /proc files report a size of 0 yet have content.
  auto status = fsx::read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
}

// A whole-file read takes a file of its bound and refuses one byte more by
// its length; a file whose content runs past the length it showed (a /proc
// file shows none, as a file growing while read shows too little) is cut off
// at the bound. A file of lines is refused alike once the lines it keeps run
// past the bound, and a line passed over counts for nothing.
TEST(FsUtil, WholeFileReadsStopAtTheirBound) {
  testing::TempDir dir;
  using Read = std::function<Result<std::string>(const fs::path&, uint64_t)>;
  struct Reader {
    const char* name;
    Read read;
    std::string past;  // the refusal of a 17-byte file
    std::string grew;  // how the refusal of a file that grew ends
  };
  const Reader readers[] = {
      {"read_file", [](const fs::path& p, uint64_t max) { return fsx::read_file(p, max); },
       "a file of 17 bytes, more than 16", " bytes, more than 64 (it grew while it was read)"},
      {"read_file_lines", [](const fs::path& p, uint64_t max) { return fsx::read_file_lines(p, {1024, "a line"}, max); },
       "its lines hold more than 16 bytes", "its lines hold more than 64 bytes"},
  };
  for (const auto& r : readers) {
    for (uint64_t size : {15, 16, 17}) {
      const fs::path file = dir.path() / ("file-" + std::to_string(size));
      testing::spit(file, std::string(size, 'x'));
      auto text = r.read(file, 16);
      if (size <= 16) {
        EXPECT_EQ(text.value_or(""), std::string(size, 'x')) << r.name << " " << size;
      } else {
        EXPECT_EQ(error_of(text), r.past) << r.name;
      }
    }
    auto grown = r.read("/proc/self/status", 64);
    ASSERT_FALSE(grown) << r.name;
    EXPECT_TRUE(grown.error().ends_with(r.grew)) << grown.error();
  }
  const fs::path file = dir.path() / "long-line";
  testing::spit(file, "ab\n" + std::string(2000, 'x') + "\ncd\n");
  EXPECT_EQ(fsx::read_file_lines(file, {1024, "a line"}, 16).value_or("refused"), "ab\ncd\n");
}

// Every line counts, the last one without a line feed too, each as stored; a
// line one byte past the bound is passed over, left out with its line feed,
// wherever it stands, and the lines after it are read. A line that is not
// UTF-8 is kept as stored, and left out of the text.
TEST(FsUtil, LinesPastTheirBoundArePassedOver) {
  testing::TempDir dir;
  const fsx::LineBound bound{4, "a test line"};
  struct Case {
    std::string text;
    std::string lines;  // read_file_lines
    std::string text_lines;  // read_text_lines
  };
  const Case cases[] = {
      {"", "", ""},
      {"abcd\nefgh\n\n", "abcd\nefgh\n\n", "abcd\nefgh\n\n"},
      {"ab\nabcd", "ab\nabcd", "ab\nabcd"},
      {"abcde\nab\n", "ab\n", "ab\n"},
      {"ab\nabcd\r\nc", "ab\nc", "ab\nc"},
      {"ab\n\nabcde", "ab\n\n", "ab\n\n"},
      {"ab\nabcdefghij\nc", "ab\nc", "ab\nc"},
      {"abcdefghij", "", ""},
      {"\xff\nabcdefgh\nab", "\xff\nab", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path file = dir.path() / "lines";
    testing::spit(file, c.text);
    EXPECT_EQ(fsx::read_file_lines(file, bound).value_or("refused"), c.lines);
    EXPECT_EQ(fsx::read_text_lines(file, bound).value_or("refused"), c.text_lines);
  }
}

// A line without end is read to the end of a file of 200 MiB (held on no
// disk) and passed over: what the reading holds stays far below it.
TEST(FsUtil, ALineWithoutEndIsPassedOverUnheld) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "no-line-feed";
  testing::spit(file, "ab\n");
  ASSERT_TRUE(testing::sparse_to(file, 200u << 20));
  const uint64_t before = testing::thread_read_bytes();
  Result<std::string> text;
  const uint64_t held = testing::peak_memory_growth([&] { text = fsx::read_file_lines(file, {1u << 20, "a test line"}); });
  EXPECT_EQ(text.value_or("refused"), "ab\n");
  EXPECT_GE(testing::thread_read_bytes() - before, 200u << 20);
  EXPECT_LT(held, 64u << 20);
}

// What the application creates is the user's alone whatever the umask: a
// umask of 000 would leave folders open to all, a strict one would leave
// files the application cannot write again.
TEST(FsUtil, CreatedFoldersAndFilesHaveTheirModeWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0077, 0277}) {
    testing::TempDir dir;
    mode_t before = ::umask(mask);
    const fs::path nested = dir.path() / "a" / "b";
    bool made = fsx::create_dirs(nested).has_value() && fsx::atomic_write(nested / "state.json", "{}").has_value() &&
                fsx::append_line(nested / "log.jsonl", "x").has_value() && fsx::ensure_file(nested / "db").has_value() &&
                fsx::create_dirs(dir.path() / "shared", 0755).has_value();
    ::umask(before);
    ASSERT_TRUE(made) << std::oct << mask;
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u) << std::oct << mask;
    EXPECT_EQ(mode_of(nested), 0700u) << std::oct << mask;
    EXPECT_EQ(mode_of(dir.path() / "shared"), 0755u) << std::oct << mask;
    for (const char* file : {"state.json", "log.jsonl", "db"}) EXPECT_EQ(mode_of(nested / file), 0600u) << file;
  }
  // What is there already keeps its mode and its content.
  testing::TempDir dir;
  ASSERT_TRUE(fsx::atomic_write(dir.path() / "kept", "content", 0644));
  ASSERT_TRUE(fsx::ensure_file(dir.path() / "kept"));
  EXPECT_EQ(mode_of(dir.path() / "kept"), 0644u);
  EXPECT_EQ(fsx::read_file(dir.path() / "kept").value(), "content");
}

}  // namespace
}  // namespace zv
