/*
 * Reads a whole file into a string, or replaces a file's contents after creating its parent
 * folders, byte for byte.
 */
#pragma once
// Whole-file reads and writes for fixtures.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace zv::testing {

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zv::testing
