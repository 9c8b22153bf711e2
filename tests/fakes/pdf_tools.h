#pragma once
// Checks a PDF with the system's tools: qpdf for structure, pdftotext for
// the text a reader would see (mutool and pdfminer for readers that take a
// glyph's characters from the font's ToUnicode map alone), pdfinfo for the
// page count, pdftoppm for the ink on a page.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fakes/temp_dir.h"
#include "services/export_renderer/utils.h"

namespace zv::testing {

struct CommandOutput {
  int status;
  std::string out;
};

inline CommandOutput run_command(const std::string& cmd) {
  CommandOutput r{-1, {}};
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs of white space become one space, so line breaks and the spacing a
// reader infers between words do not matter, and the direction marks
// pdftotext puts around right-to-left runs go; the characters and their
// order count.
inline std::string squeeze(std::string_view text) {
  namespace utils = services::export_renderer::utils;
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = utils::next_scalar(text, pos);
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    if (utils::is_white_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      utils::append_utf8(out, c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The box around the dark pixels of a rendered page, in pixels.
struct InkBox {
  int left = 0, top = 0, right = -1, bottom = -1;
  bool empty() const { return right < left; }
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

class PdfFile {
 public:
  explicit PdfFile(const std::string& bytes) : path_(dir_.path() / "doc.pdf") {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  explicit PdfFile(std::filesystem::path existing) : path_(std::move(existing)) {}

  const std::filesystem::path& path() const { return path_; }
  // qpdf's verdict: status 0 and no warnings.
  CommandOutput check() const { return run_command("qpdf --check " + shell_quote(path_)); }
  std::string text() const { return run_command("pdftotext -enc UTF-8 " + shell_quote(path_) + " -").out; }
  // The text of one page (1-based).
  std::string page_text(int page) const {
    auto p = std::to_string(page);
    return run_command("pdftotext -enc UTF-8 -f " + p + " -l " + p + " " + shell_quote(path_) + " -").out;
  }
  // The text of one page (1-based) as mutool and pdfminer read it, in an
  // order of their own.
  std::string mutool_text(int page) const {
    return run_command("{ mutool draw -q -F txt " + shell_quote(path_) + " " + std::to_string(page) +
                       " 2>/dev/null; }").out;
  }
  std::string pdfminer_text(int page) const {
    return run_command("{ pdf2txt " + shell_quote(path_) + " --page-numbers " + std::to_string(page) +
                       " 2>/dev/null; }").out;
  }
  // Where a page rendered in grey at `dpi` is darker than mid-grey.
  InkBox ink(int page, int dpi = 36) const {
    auto p = std::to_string(page);
    auto out = run_command("{ pdftoppm -gray -r " + std::to_string(dpi) + " -f " + p + " -l " + p + " " +
                           shell_quote(path_) + " 2>/dev/null; }").out;
    InkBox box{1 << 30, 1 << 30, -1, -1};
    // Binary PGM: "P5", width, height, maximum value, one white space, then rows.
    size_t at = 0;
    int fields[3] = {0, 0, 0};
    if (out.rfind("P5", 0) != 0) return InkBox{};
    at = 2;
    for (int& f : fields) {
      while (at < out.size() && std::isspace(static_cast<unsigned char>(out[at]))) ++at;
      while (at < out.size() && std::isdigit(static_cast<unsigned char>(out[at]))) f = f * 10 + (out[at++] - '0');
    }
    ++at;
    const int w = fields[0], h = fields[1];
    if (static_cast<size_t>(w) * h > out.size() - std::min(at, out.size())) return InkBox{};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (static_cast<unsigned char>(out[at + static_cast<size_t>(y) * w + x]) >= 128) continue;
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
    }
    return box.right < 0 ? InkBox{} : box;
  }
  int pages() const {
    auto info = run_command("pdfinfo " + shell_quote(path_)).out;
    auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace zv::testing
