/*
 * Turns RTF into plain text: strip_rtf runs an RtfReader over the input and tidies the lines of
 * the result. The reader walks the bytes once, telling apart braces, control words and literal
 * bytes. Bytes from 0x80 up gather in pending_ until flush converts them from the document's code
 * page, and flush has to run before anything later is written or the text would change order. What
 * a group sets in state_ ends at its closing brace, which restores the copy saved at the opening
 * one.
 */
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/utf8.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

// Bytes of the document's code page turned into UTF-8 (each byte that does
// not convert becomes U+FFFD).
std::string from_code_page(std::string_view bytes, int code_page) {
  std::string out;
  if (code_page == 65001) return utf8::decode_lossy(bytes);
  std::string name = "CP" + std::to_string(code_page);
  if (code_page == 10000) name = "MACINTOSH";
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // A code page iconv does not know is read as CP1252; if that is missing too, only ASCII survives
  // and each other byte becomes U+FFFD.
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char b : bytes) utf8::append(out, b < 0x80 ? b : 0xFFFD);
    return out;
  }
  std::string in(bytes);
  char* src = in.data();
  size_t src_left = in.size();
  while (src_left > 0) {
    char buf[256];
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    // E2BIG only means that buf is full, so the loop goes round again with the rest. On other
    // errors, a character cut off at the end included, one byte is given up, which also guarantees
    // that the loop ends. The call with null arguments resets the converter's state.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      utf8::append(out, 0xFFFD);
      ++src, --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// Groups whose content is not text a reader sees.
bool is_hidden_destination(std::string_view word) {
  static constexpr std::string_view kHidden[] = {
      "fonttbl",  "colortbl",       "stylesheet",         "info",      "pict",         "objdata",
      "fldinst",  "listtable",      "listoverridetable",  "rsidtbl",   "generator",    "xmlnstbl",
      "themedata", "colorschememapping", "datastore",     "latentstyles", "filetbl",   "revtbl",
      "pgdsctbl", "mmathPr",        "bkmkstart",          "bkmkend",   "header",       "footer",
      "headerl",  "headerr",        "headerf",            "footerl",   "footerr",      "footerf",
      "footnote", "annotation",     "atnid",              "atnauthor", "nonshppict",   "shpinst",
      "template", "userprops",      "docvar",             "passwordhash"};
  return std::find(std::begin(kHidden), std::end(kHidden), word) != std::end(kHidden);
}

// Serves for one run, which moves the output out. It keeps only a view, so the input must outlive
// it.
class RtfReader {
 public:
  explicit RtfReader(std::string_view in) : in_(in) {}

  std::string run() {
    while (pos_ < in_.size() && out_.size() <= kMaxTextBytes) {
      char c = in_[pos_++];
      if (c == '{') {
        flush();
        stack_.push_back(state_);
        group_start_ = true;
        continue;
      }
      if (c == '}') {
        flush();
        // A closing brace without an opening one leaves the state as it is.
        if (!stack_.empty()) state_ = stack_.back(), stack_.pop_back();
        group_start_ = false;
        skip_chars_ = 0;
        continue;
      }
      bool at_start = group_start_;
      group_start_ = false;
      if (c == '\\') {
        control(at_start);
        continue;
      }
      // Raw line ends are only layout in RTF; breaks in the text come from control words.
      if (c == '\r' || c == '\n') continue;
      literal_byte(static_cast<unsigned char>(c));
    }
    flush();
    return std::move(out_);
  }

 private:
  struct State {
    bool hidden = false;
    int uc = 1;  // fallback characters after a \uN
  };

  void literal_byte(unsigned char b) {
    // Tested before hidden, because unicode() sets the count in hidden groups too and it must be
    // used up there.
    if (skip_chars_ > 0) {
      --skip_chars_;
      return;
    }
    if (state_.hidden) return;
    // Neighbouring high bytes are kept together, since in some code pages they form one character.
    if (b >= 0x80) {
      pending_ += static_cast<char>(b);
      return;
    }
    flush();
    if (b >= 0x20 || b == '\t') out_ += static_cast<char>(b);
  }

  void emit(uint32_t cp) {
    if (state_.hidden) return;
    flush();
    if (cp < 0x20 && cp != '\t' && cp != '\n') return;
    utf8::append(out_, cp);
  }

  void flush() {
    if (pending_.empty()) return;
    std::string text = from_code_page(pending_, code_page_);
    pending_.clear();
    for (size_t i = 0; i < text.size();) {
      uint32_t cp;
      size_t n = utf8::decode_at(text, i, cp);
      if (n == 0) n = 1, cp = 0xFFFD;
      if (cp >= 0x20) utf8::append(out_, cp);
      i += n;
    }
  }

  void unicode(long value) {
    if (value < 0) value += 65536;
    auto cp = static_cast<uint32_t>(value);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      high_surrogate_ = cp;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (high_surrogate_) emit(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cp - 0xDC00));
      high_surrogate_ = 0;
    } else {
      emit(cp);
    }
    skip_chars_ = state_.uc;
  }

  void control(bool at_start) {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      switch (c) {
        case '\'': {
          // In CP1252, \'e9 gives 233, which waits in pending_ and comes out as é. A pair that is
          // not hexadecimal is consumed and writes nothing.
          int value = pos_ + 2 <= in_.size() ? hex_byte(in_.substr(pos_, 2)) : -1;
          pos_ = std::min(in_.size(), pos_ + 2);
          if (value >= 0) literal_byte(static_cast<unsigned char>(value));
          break;
        }
        case '*':
          // Marks a destination that readers may ignore, so the group stays hidden until its
          // closing brace.
          if (at_start) state_.hidden = true;
          break;
        case '\\':
        case '{':
        case '}': literal_byte(static_cast<unsigned char>(c)); break;
        case '~': emit(0xA0); break;
        case '_': emit('-'); break;
        case '\n':
        case '\r': emit('\n'); break;
        default: break;  // \- (optional hyphen) and the rest show nothing
      }
      return;
    }
    size_t start = pos_;
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    std::optional<long> param;
    size_t num_start = pos_;
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) && pos_ - num_start < 10) ++pos_;
    // A minus with no digit after it is no parameter; pos_ goes back to it and it is read as text.
    if (pos_ > num_start && std::isdigit(static_cast<unsigned char>(in_[pos_ - 1])))
      param = std::strtol(std::string(in_.substr(num_start, pos_ - num_start)).c_str(), nullptr, 10);
    else
      pos_ = num_start;
    // One space ends a control word and belongs to it; a second one is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    word_(word, param, at_start);
  }

  void word_(std::string_view w, std::optional<long> param, bool at_start) {
    if (is_hidden_destination(w)) {
      // Most of these words hide a group only when they open it; the four named here do so
      // anywhere in it.
      if (at_start || w == "fonttbl" || w == "colortbl" || w == "stylesheet" || w == "info") state_.hidden = true;
      return;
    }
    if (w == "bin" && param) {
      flush();
      // The raw bytes are jumped over unread, since braces or backslashes among them would upset
      // the group stack.
      pos_ = std::min(in_.size(), pos_ + static_cast<size_t>(std::max(0L, *param)));
      return;
    }
    if (skip_chars_ > 0 && w != "u") {
      // A control word stands for no fallback character; it is read as usual.
    }
    // The code page holds for the rest of the document, while uc lives in state_ and ends with its
    // group. Words not listed show nothing.
    if (w == "ansicpg" && param) code_page_ = static_cast<int>(*param);
    else if (w == "uc" && param) state_.uc = static_cast<int>(std::clamp(*param, 0L, 8L));
    else if (w == "u" && param) unicode(*param);
    else if (w == "par" || w == "line" || w == "row" || w == "sect" || w == "page") emit('\n');
    else if (w == "tab" || w == "cell") emit('\t');
    else if (w == "emdash") emit(0x2014);
    else if (w == "endash") emit(0x2013);
    else if (w == "bullet") emit(0x2022);
    else if (w == "lquote") emit(0x2018);
    else if (w == "rquote") emit(0x2019);
    else if (w == "ldblquote") emit(0x201C);
    else if (w == "rdblquote") emit(0x201D);
    else if (w == "emspace" || w == "enspace" || w == "qmspace") emit(' ');
  }

  static int hex_byte(std::string_view two) {
    int v = 0;
    for (char h : two) {
      // Setting bit 0x20 folds upper case to lower, so "E9" gives 14 * 16 + 9 = 233.
      int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
              : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10
                                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::string pending_;
  std::vector<State> stack_;
  State state_;
  bool group_start_ = false;
  int code_page_ = 1252;
  int skip_chars_ = 0;
  uint32_t high_surrogate_ = 0;
};

// White space collapsed within each line, blank lines left out.
std::string tidy_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  // With end at text.size(), start moves one past it and the loop stops, so a last line without a
  // line break is still taken.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = utf8::collapse_whitespace(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string strip_rtf(std::string_view input) { return tidy_lines(RtfReader(input).run()); }

}  // namespace zv::services::rag_engine::ingest
