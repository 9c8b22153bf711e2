#pragma once
// Reads the sealed lines of every audit chain file below a data directory, in
// order, so tests can check what a command sealed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace zv::testing {

inline std::vector<Json> audit_lines(const std::filesystem::path& data_dir) {
  std::vector<Json> out;
  auto hot = data_dir / "vault" / "hot";
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(hot, ec)) {
    if (e.path().filename().string().rfind("audit-chain-", 0) == 0) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) out.push_back(Json::parse(line));
    }
  }
  return out;
}

// The raw text of every chain file, for checks that something never appears.
inline std::string audit_text(const std::filesystem::path& data_dir) {
  std::string all;
  for (const auto& j : audit_lines(data_dir)) all += j.dump() + "\n";
  return all;
}

}  // namespace zv::testing
