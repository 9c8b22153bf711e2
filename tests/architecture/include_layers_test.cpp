// The folders of src/ are layers, each standing on the ones below it:
//   base < state < services < commands < shell < app < main.cpp
// base holds the general utilities, state the files on disk, services the
// logic and clients, commands the thin IPC handlers and the dispatcher they
// bind into, shell the window layer and what the window reports, app start-up
// and the wiring of the whole program. A file may include its own layer and
// any lower one, and nothing else: an include is followed the way the
// compiler follows it (beside the including file first, then from src/), so
// a relative path is no way up either. Any include pointing up fails here,
// named with its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int>& layer_ranks() {
  static const std::map<std::string, int> ranks = {
      {"base", 0}, {"state", 1}, {"services", 2}, {"commands", 3}, {"shell", 4}, {"app", 5},
  };
  return ranks;
}

// A file of src/ outside the layers (the executable's entry) stands above
// every layer; what is not in src/ (a system or generated header) is in none.
constexpr int kTopRank = 6;
constexpr int kNoLayer = -1;

int rank_of(const fs::path& root, const fs::path& relative) {
  auto first = relative.begin();
  if (first == relative.end() || *first == "..") return kNoLayer;
  auto it = layer_ranks().find(first->string());
  if (it != layer_ranks().end() && std::next(first) != relative.end()) return it->second;
  return fs::exists(root / relative) ? kTopRank : kNoLayer;
}

// Where an include leads, as a path below `root`: a quoted name is looked for
// beside the including file first, then below the root (the include path);
// an angled one only below the root, and only when the file is there.
fs::path include_target(const fs::path& root, const fs::path& includer, char quote, const std::string& name) {
  const fs::path written(name);
  if (quote == '"') {
    const fs::path beside = (includer.parent_path() / written).lexically_normal();
    const bool explicit_relative = name.starts_with("./") || name.starts_with("../");
    if (explicit_relative || fs::exists(root / beside)) return beside;
    return written.lexically_normal();
  }
  return fs::exists(root / written) ? written.lexically_normal() : fs::path("..") / written;
}

// Every include under `root` that reaches a higher layer, as "file:line: text".
std::vector<std::string> upward_includes(const fs::path& root) {
  static const std::regex include_re(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const auto relative = fs::relative(entry.path(), root);
    const int own = rank_of(root, relative);
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    for (int n = 1; std::getline(in, line); ++n) {
      if (!std::regex_search(line, m, include_re)) continue;
      if (rank_of(root, include_target(root, relative, m[1].str()[0], m[2].str())) <= own) continue;
      found.push_back(relative.string() + ":" + std::to_string(n) + ": " + line);
    }
  }
  return found;
}

TEST(IncludeLayers, NoIncludePointsUpALayer) {
  auto found = upward_includes(fs::path(ZV_SOURCE_DIR) / "src");
  std::string report;
  for (const auto& f : found) report += "\n  " + f;
  EXPECT_TRUE(found.empty()) << "includes pointing up a layer:" << report;
}

TEST(IncludeLayers, TheCheckSeesUpwardIncludes) {
  // `also` is a file that exists in the tree, for the includes that find it.
  struct Case {
    std::string file;
    std::string code;
    bool caught;
    std::string also = {};
  };
  const std::vector<Case> cases = {
      {"base/probe.cpp", "#include \"state/audit_vault.h\"", true},
      {"base/probe.cpp", "#include \"commands/dispatcher.h\"", true},
      {"state/probe.cpp", "#include \"services/rag_engine/store.h\"", true},
      {"services/x/probe.cpp", "#include \"commands/register.h\"", true},
      {"services/x/probe.h", "  #  include \"shell/shell.h\"", true},
      {"commands/x/probe.cpp", "#include \"app/registries.h\"", true},
      {"commands/x/probe.cpp", "#include \"shell/window_event.h\"", true},
      {"shell/probe.cpp", "#include \"app/headless_app.h\"", true},
      {"shell/probe.cpp", "#include \"app/window_events.h\"", true},
      // Relative paths are followed from the including file.
      {"state/probe.cpp", "#include \"../services/rag_engine/store.h\"", true},
      {"services/x/probe.cpp", "#include \"../../commands/x/c.h\"", true},
      {"state/sub/probe.cpp", "#include \"./../../app/run.h\"", true},
      {"base/probe.cpp", "#include \"../state/../app/run.h\"", true},
      {"state/probe.cpp", "#include <commands/x.h>", true, "commands/x.h"},
      {"base/probe.cpp", "#include \"base/json.h\"", false},
      {"state/probe.cpp", "#include \"base/result.h\"", false},
      {"services/x/probe.cpp", "#include \"state/audit_vault.h\"", false},
      {"commands/x/probe.cpp", "#include \"commands/dispatcher.h\"", false},
      {"shell/probe.cpp", "#include \"commands/dispatcher.h\"", false},
      {"shell/probe.cpp", "#include \"shell/window_event.h\"", false},
      {"app/probe.cpp", "#include \"shell/shell.h\"", false},
      {"main.cpp", "#include \"app/run.h\"", false},
      {"services/x/probe.cpp", "#include \"../../base/json.h\"", false},
      {"services/x/probe.cpp", "#include \"../y/z.h\"", false},
      // Found beside the file, so in its own folder, not in the layer of that name.
      {"services/x/probe.cpp", "#include \"app/helper.h\"", false, "services/x/app/helper.h"},
      {"state/probe.cpp", "#include <commands/x.h>", false},
      {"state/probe.cpp", "#include <gtk/gtk.h>", false},
      {"state/probe.cpp", "#include \"sqlite3.h\"", false},
      {"state/probe.cpp", "// #include \"services/x.h\" would point up", false},
  };
  for (const auto& c : cases) {
    zv::testing::TempDir tmp;
    const fs::path file = tmp.path() / c.file;
    fs::create_directories(file.parent_path());
    if (!c.also.empty()) {
      fs::create_directories((tmp.path() / c.also).parent_path());
      std::ofstream(tmp.path() / c.also) << "#pragma once\n";
    }
    {
      std::ofstream out(file, std::ios::trunc);
      out << c.code << "\n";
    }
    EXPECT_EQ(!upward_includes(tmp.path()).empty(), c.caught) << c.file << ": " << c.code;
  }
}

}  // namespace
