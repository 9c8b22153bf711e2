/*
 * Maps a requested asset URI to a file that lies directly inside an allowed directory, and derives
 * such directories from the configuration's scope entries. The list asset_scope_dirs builds has
 * the form resolve_asset_uri takes as `allowed`. A URI passes the prefix, decoding and path-shape
 * tests before the disk is asked anything, and its directory is then compared twice, as written
 * and with links resolved. Refusals give the same nullopt, so the result doesn't tell a malformed
 * URI from a file out of scope.
 */
#include "shell/asset_protocol.h"

#include <system_error>

namespace zv::shell {

namespace {

constexpr std::string_view kResourceVar = "$RESOURCE/";
constexpr std::string_view kRecursive = "/**";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: a stray '%' or an encoded NUL makes the whole text invalid.
std::optional<std::string> percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must be there: in "a%4" the '%' is at 1, 1 + 2 reaches the size 3, and the text
    // is refused.
    if (i + 2 >= in.size()) return std::nullopt;
    int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a '/'. Encoded separators thus become real ones before the
    // caller checks the path.
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> asset_scope_dirs(const std::vector<std::string>& scope,
                                                    const std::filesystem::path& resource_dir) {
  std::vector<std::filesystem::path> dirs;
  for (std::string_view entry : scope) {
    if (entry.size() < kResourceVar.size() + kRecursive.size() || !entry.starts_with(kResourceVar) ||
        !entry.ends_with(kRecursive)) {
      continue;
    }
    std::filesystem::path rel(entry.substr(kResourceVar.size(), entry.size() - kResourceVar.size() - kRecursive.size()));
    if (rel.empty() || rel.is_absolute() || rel.lexically_normal() != rel) continue;
    // A leading ".." survives normalization ("../x" is its own normal form), so the parts are
    // looked at one by one.
    bool plain = true;
    for (const auto& part : rel) plain = plain && part != ".." && part != ".";
    if (plain) dirs.push_back(resource_dir / rel);
  }
  return dirs;
}

std::optional<std::filesystem::path> resolve_asset_uri(std::string_view uri,
                                                       const std::vector<std::filesystem::path>& allowed) {
  if (!uri.starts_with(kAssetPrefix)) return std::nullopt;
  std::string_view rest = uri.substr(kAssetPrefix.size());
  // A viewer may add "#page=2"; the path itself has '#' and '?' encoded.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto decoded = percent_decode(rest);
  if (!decoded || decoded->empty()) return std::nullopt;
  std::filesystem::path file(*decoded);
  if (!file.is_absolute() || file.lexically_normal() != file || !file.has_filename()) return std::nullopt;
  auto name = file.filename();
  if (name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto real = std::filesystem::canonical(file, ec);
  if (ec) return std::nullopt;
  for (const auto& dir : allowed) {
    if (file.parent_path() != dir.lexically_normal()) continue;
    // A link inside the folder that leads elsewhere is refused too.
    auto real_dir = std::filesystem::canonical(dir, ec);
    if (!ec && real.parent_path() == real_dir) return file;
  }
  return std::nullopt;
}

const char* asset_mime(const std::filesystem::path& file) {
  auto ext = file.extension().string();
  // Lower-cases ASCII letters without regard to the locale, so "A.PDF" is announced as a PDF too.
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

}  // namespace zv::shell
