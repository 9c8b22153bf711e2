// The folders of src/ are layers, each standing on the ones below it:
//   base < state < services < commands < shell < lib < main.cpp
// base holds the general utilities, state the files on disk, services the
// logic and clients, commands the thin IPC handlers, shell the window layer,
// lib start-up and the wiring of the whole program. A file may include its own
// layer and any lower one. The only way up is through the two lib headers that
// are the contracts of the layers below: commands bind their handlers into the
// dispatcher, which the shell's IPC bridge calls, and the shell hands window
// events to their handler. Any other include pointing up fails here, named
// with its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int>& layer_ranks() {
  static const std::map<std::string, int> ranks = {
      {"base", 0}, {"state", 1}, {"services", 2}, {"commands", 3}, {"shell", 4}, {"lib", 5},
  };
  return ranks;
}

// A file directly in src/ (the executable's entry) stands above every layer.
constexpr int kTopRank = 6;

// Each contract header with the layers below it that may include it.
const std::map<std::string, std::set<std::string>>& contract_headers() {
  static const std::map<std::string, std::set<std::string>> headers = {
      {"lib/dispatcher.h", {"commands", "shell"}},
      {"lib/window_events.h", {"shell"}},
  };
  return headers;
}

std::string layer_of_file(const fs::path& relative) {
  auto first = relative.begin();
  return std::next(first) == relative.end() ? std::string() : first->string();
}

int rank_of_file(const fs::path& relative) {
  auto it = layer_ranks().find(layer_of_file(relative));
  return it == layer_ranks().end() ? kTopRank : it->second;
}

bool may_include_contract(const std::string& header, const std::string& layer) {
  auto it = contract_headers().find(header);
  return it != contract_headers().end() && it->second.count(layer) == 1;
}

// Every include under `root` that reaches a higher layer, as "file:line: text".
std::vector<std::string> upward_includes(const fs::path& root) {
  static const std::regex include_re(R"re(^\s*#\s*include\s*"(([a-z_]+)/[^"]+)")re");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const auto relative = fs::relative(entry.path(), root);
    const int own = rank_of_file(relative);
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    for (int n = 1; std::getline(in, line); ++n) {
      if (!std::regex_search(line, m, include_re)) continue;
      auto target = layer_ranks().find(m[2].str());
      if (target == layer_ranks().end() || target->second <= own) continue;
      if (may_include_contract(m[1].str(), layer_of_file(relative))) continue;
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
  struct Case {
    std::string file;
    std::string code;
    bool caught;
  };
  const std::vector<Case> cases = {
      {"base/probe.cpp", "#include \"state/audit_vault.h\"", true},
      {"base/probe.cpp", "#include \"lib/dispatcher.h\"", true},
      {"state/probe.cpp", "#include \"services/rag_engine/store.h\"", true},
      {"services/x/probe.cpp", "#include \"commands/register.h\"", true},
      {"services/x/probe.h", "  #  include \"shell/shell.h\"", true},
      {"commands/x/probe.cpp", "#include \"lib/registries.h\"", true},
      {"shell/probe.cpp", "#include \"lib/headless_app.h\"", true},
      {"commands/x/probe.cpp", "#include \"lib/window_events.h\"", true},
      {"base/probe.cpp", "#include \"base/json.h\"", false},
      {"state/probe.cpp", "#include \"base/result.h\"", false},
      {"services/x/probe.cpp", "#include \"state/audit_vault.h\"", false},
      {"commands/x/probe.cpp", "#include \"lib/dispatcher.h\"", false},
      {"shell/probe.cpp", "#include \"lib/window_events.h\"", false},
      {"lib/probe.cpp", "#include \"shell/shell.h\"", false},
      {"main.cpp", "#include \"lib/run.h\"", false},
      {"state/probe.cpp", "#include <commands/x.h>", false},
      {"state/probe.cpp", "// #include \"services/x.h\" would point up", false},
  };
  for (const auto& c : cases) {
    zv::testing::TempDir tmp;
    const fs::path file = tmp.path() / c.file;
    fs::create_directories(file.parent_path());
    {
      std::ofstream out(file, std::ios::trunc);
      out << c.code << "\n";
    }
    EXPECT_EQ(!upward_includes(tmp.path()).empty(), c.caught) << c.file << ": " << c.code;
  }
}

}  // namespace
