// The page declares the core's commands once, in web/src/coreCommands.ts, one
// entry a line: `  name: sync<...>(),` for a command the core runs on the
// calling thread, `  name: background<...>(),` for one it runs as a task. The
// table must hold exactly the names the areas register, each with its kind,
// so a command added, dropped or moved to the other kind is declared there too.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace zv {
namespace {

// Name → kind as the page's table declares it; lines of the table that are no
// entry (nor blank, nor a comment) are returned in `unread`.
std::map<std::string, std::string> page_table(const std::string& text, std::vector<std::string>& unread,
                                              std::vector<std::string>& twice) {
  static const std::regex entry(R"(^  ([a-z0-9_]+): (sync|background)(<.*>)?\(\),$)");
  static const std::regex filler(R"(^\s*(//.*)?$)");
  std::map<std::string, std::string> table;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!inside) {
      inside = line == "export const COMMANDS = {";
      continue;
    }
    if (line == "};") break;
    std::smatch m;
    if (std::regex_match(line, m, entry)) {
      if (!table.emplace(m[1], m[2] == "sync" ? "sync" : "async").second) twice.push_back(m[1]);
    } else if (!std::regex_match(line, filler)) {
      unread.push_back(line);
    }
  }
  return table;
}

TEST(PageCommandTable, DeclaresEveryRegisteredCommandWithItsKind) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/web/src/coreCommands.ts");
  ASSERT_TRUE(in) << "web/src/coreCommands.ts not found";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> unread, twice;
  auto page = page_table(text, unread, twice);
  EXPECT_TRUE(unread.empty()) << "not an entry of one line: " << unread.front();
  EXPECT_TRUE(twice.empty()) << "declared twice: " << twice.front();

  Dispatcher d;
  register_all_commands(d);
  std::map<std::string, std::string> core;
  for (const auto& c : d.commands()) core[c.name] = c.kind == CommandKind::Sync ? "sync" : "async";

  for (const auto& [name, kind] : core) {
    auto declared = page.find(name);
    if (declared == page.end()) {
      ADD_FAILURE() << name << " is registered but not declared for the page";
    } else {
      EXPECT_EQ(declared->second, kind) << name;
    }
  }
  for (const auto& [name, kind] : page) EXPECT_TRUE(core.contains(name)) << name << " is declared for the page but not registered";
  EXPECT_EQ(page.size(), core.size());
}

}  // namespace
}  // namespace zv
