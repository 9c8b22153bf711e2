#pragma once
// Checks a PDF with the system's tools: qpdf for structure, pdftotext for
// the text a reader would see, pdfinfo for the page count.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/temp_dir.h"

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
