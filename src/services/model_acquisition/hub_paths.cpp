/*
 * Decides which names may become part of a path or URL, and encodes them for a URL. The checks
 * look at whole components and exact lengths and change nothing; the encoders assume nothing about
 * their input and do not replace the checks, since ".." passes through them unchanged.
 */
#include "services/model_acquisition/hub_paths.h"

#include "base/utf8.h"

namespace zv::services::model_acquisition {

namespace {

// True for an empty text as well; is_blob_etag fixes the length first.
bool is_hex(std::string_view s) {
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

bool has_control(std::string_view s) {
  // Read as unsigned so that the bytes of non-ASCII UTF-8, 0x80 and up, are not taken for negative
  // values below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool is_safe_component(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

}  // namespace

bool is_valid_repo_id(std::string_view repo_id) {
  if (!utf8::is_valid(repo_id) || has_control(repo_id)) return false;
  if (repo_id.find('\\') != std::string_view::npos || repo_id.find(' ') != std::string_view::npos) return false;
  size_t slash = repo_id.find('/');
  // Exactly one slash is required: "a" and "a/b/c" are both refused.
  if (slash == std::string_view::npos || repo_id.find('/', slash + 1) != std::string_view::npos) return false;
  return is_safe_component(repo_id.substr(0, slash)) && is_safe_component(repo_id.substr(slash + 1));
}

bool is_safe_repo_file(std::string_view path) {
  if (path.empty() || path.front() == '/' || !utf8::is_valid(path) || has_control(path)) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    // Doubled and trailing slashes fail here too: "a/" leaves an empty last component.
    if (!is_safe_component(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_commit_id(std::string_view commit) {
  if (commit.size() != 40) return false;
  for (char c : commit) {
    // Stricter than is_hex: upper-case digits are refused.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_blob_etag(std::string_view etag) { return (etag.size() == 40 || etag.size() == 64) && is_hex(etag); }

std::string encode_segment(std::string_view segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      // Works byte by byte, so a space becomes %20, a slash %2F, and a two-byte UTF-8 character
      // two escapes.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string encode_path(std::string_view path) {
  std::string out;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    out += encode_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    start = slash + 1;
  }
}

}  // namespace zv::services::model_acquisition
