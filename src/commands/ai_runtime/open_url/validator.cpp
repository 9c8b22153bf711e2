/*
 * Decides whether a link may leave the program and turns a refusal into the JSON its caller gets.
 * Length and characters are checked first, then the shape of the address, and the scheme last. A
 * link that is both malformed and of a refused scheme therefore reports invalid_url, not
 * invalid_scheme.
 */
#include "commands/ai_runtime/open_url/validator.h"

#include <cctype>
#include <string>


namespace zv::commands::ai_runtime::open_url {

Json to_json(const OpenUrlError& e) {
  Json j = Json::object();
  switch (e.code) {
    case OpenUrlError::Code::InvalidScheme:
      j["code"] = "invalid_scheme";
      break;
    case OpenUrlError::Code::InvalidUrl:
      j["code"] = "invalid_url";
      break;
    case OpenUrlError::Code::OpenFailed:
      j["code"] = "open_failed";
      break;
  }
  j["msg"] = e.msg;
  return j;
}

namespace validator {

namespace {

std::unexpected<OpenUrlError> invalid(std::string msg) {
  return std::unexpected(OpenUrlError{OpenUrlError::Code::InvalidUrl, std::move(msg)});
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Any character below U+0021 or in U+007F..U+009F (C1 controls are the
// two-byte sequences C2 80..C2 9F).
bool has_control_or_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative without this cast, and all
    // non-ASCII text would fail the test below.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x21 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::expected<void, OpenUrlError> validate_external_url(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes) {
    return invalid("url length " + std::to_string(url.size()) + " out of range (1..=" + std::to_string(kMaxUrlBytes) + ")");
  }
  if (has_control_or_space(url)) return invalid("url contains control or whitespace chars");
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return invalid("url missing scheme separator");
  std::string scheme = ascii_lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  // With no delimiter, find_first_of gives npos and substr keeps the whole rest. From
  // "localhost:8080/p?q" the authority is "localhost:8080" and the host below is "localhost", so
  // the port plays no part in the http rule.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return invalid("url missing authority");
  if (authority.find('@') != std::string_view::npos) return invalid("url userinfo not permitted");
  std::string_view host_raw = authority.substr(0, authority.find(':'));
  if (host_raw.empty()) return invalid("url host empty");
  std::string host = ascii_lower(host_raw);
  if (scheme == "https") return {};
  if (scheme == "http") {
    // Compared whole and already in lower case: "LOCALHOST" passes, while "localhost.example" does
    // not.
    if (host == "localhost" || host == "127.0.0.1") return {};
    return std::unexpected(OpenUrlError{OpenUrlError::Code::InvalidScheme, "http permitted only for localhost"});
  }
  return std::unexpected(OpenUrlError{OpenUrlError::Code::InvalidScheme, "scheme " + scheme + " not permitted"});
}

}  // namespace validator
}  // namespace zv::commands::ai_runtime::open_url
