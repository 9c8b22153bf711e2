// Commands read their arguments, call one service and shape the reply; what
// lies on disk and how it is read or written is the services' and state
// modules' business. A file under src/commands/ that reaches the filesystem
// itself fails here, named with its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::regex& filesystem_use() {
  static const std::regex re(
      R"(#\s*include\s*[<"](fstream|base/fs_util\.h|sys/stat\.h|dirent\.h|fcntl\.h)[>"])"
      R"(|\bfsx::|\bstd::(i|o)?fstream\b|\b(fopen|opendir|mkdir|unlink|rmdir)\s*\(|(^|[^\w:])::(open|stat|lstat)\s*\()"
      R"(|\b(std::filesystem|fs)::(exists|remove|remove_all|rename|copy|copy_file|create_directory|create_directories)"
      R"(|directory_iterator|recursive_directory_iterator|status|symlink_status|read_symlink|current_path|file_size)"
      R"(|last_write_time|permissions|resize_file|is_regular_file|is_directory|temp_directory_path)\b)");
  return re;
}

// The line without a trailing // comment, so prose may name what code may not do.
std::string code_of(const std::string& line) {
  auto at = line.find("//");
  return at == std::string::npos ? line : line.substr(0, at);
}

std::vector<std::string> filesystem_uses(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (std::regex_search(code_of(line), filesystem_use())) {
        found.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(n) + ": " + line);
      }
    }
  }
  return found;
}

TEST(CommandsLayering, NoCommandFileUsesTheFilesystem) {
  auto found = filesystem_uses(fs::path(ZV_SOURCE_DIR) / "src" / "commands");
  std::string report;
  for (const auto& f : found) report += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "files under src/commands/ use the filesystem directly:" << report;
}

TEST(CommandsLayering, TheCheckSeesFilesystemUse) {
  zv::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  struct Case {
    std::string code;
    bool caught;
  };
  const std::vector<Case> cases = {
      {"#include \"base/fs_util.h\"", true},
      {"auto text = fsx::read_file(path);", true},
      {"if (std::filesystem::exists(p, ec)) {", true},
      {"fs::remove_all(dir, ec);", true},
      {"std::ifstream in(p);", true},
      {"if (::stat(p.c_str(), &st) != 0) return;", true},
      {"Result<std::filesystem::path> path = store::create(app, persona);", false},
      {"auto rec = Record::open(*raw, name, fields);", false},
      {"// fs::remove_all is the service's job", false},
      {"std::snprintf(buf, sizeof buf, \"%d\", n);", false},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out(dir / "probe.cpp", std::ios::trunc);
      out << c.code << "\n";
    }
    EXPECT_EQ(!filesystem_uses(dir).empty(), c.caught) << c.code;
  }
}

}  // namespace
