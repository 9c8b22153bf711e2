// The one rule for a link the page hands to the user's browser: https with a
// host, the scheme read without case, nothing the opener could misread.
#include "services/browser_link/browser_link.h"

#include <gtest/gtest.h>

namespace zv::services::browser_link {
namespace {

TEST(BrowserLink, OnlyAnHttpsLinkWithAHostIsHandedOn) {
  struct Case {
    std::string url;
    std::string handed;  // empty: refused with only_https_urls_allowed
  };
  const std::vector<Case> cases = {
      {"https://example.org", "https://example.org"},
      {"https://example.org/a b?q=$(id)", "https://example.org/a b?q=$(id)"},
      {"HTTPS://EXAMPLE.COM/upper", "https://EXAMPLE.COM/upper"},
      {"hTtPs://x.org/A", "https://x.org/A"},
      {"https://x", "https://x"},
      {"https://\u00e9.example/\u00e9", "https://\u00e9.example/\u00e9"},
      {"http://example.org", ""},
      {"http://localhost:3000/", ""},
      {"HTTP://127.0.0.1", ""},
      {"https:/x", ""},
      {"https:/", ""},
      {"https:x", ""},
      {"https://", ""},
      {"https:///x", ""},
      {"https://?q", ""},
      {"https://#f", ""},
      {"https:\\\\x", ""},
      {"https://\\example.org/", ""},
      {"HTTPS://\\\\example.org", ""},
      {" https://example.org", ""},
      {"https://example.org/\nx", ""},
      {"https://example.org/\tx", ""},
      {"https://example.org/\x7f", ""},
      {std::string("https://example.org/\0x", 21), ""},
      {"javascript:alert(1)", ""},
      {"javascript://%0aalert(1)", ""},
      {"file:///etc/passwd", ""},
      {"ftp://files.example.org", ""},
      {"mailto:someone@example.org", ""},
      {"/relative", ""},
      {"relative/page", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = openable(c.url);
    if (c.handed.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kHttpsOnly);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.handed);
    }
  }
}

// A link is refused by its length before any other rule reads it, so the
// opener never gets an argument the kernel would refuse; the reason names
// the length.
TEST(BrowserLink, ALinkLongerThanABrowserTakesIsRefusedByItsLength) {
  const std::string base = "https://example.org/";
  struct Case {
    std::string url;
    std::string error;  // empty: handed on
  };
  const std::vector<Case> cases = {
      {base + std::string(kMaxLinkBytes - base.size(), 'a'), ""},
      {base + std::string(kMaxLinkBytes - base.size() + 1, 'a'), "url_too_long:32769 bytes, at most 32768"},
      {base + std::string((10u << 20) - base.size(), 'a'), "url_too_long:10485760 bytes, at most 32768"},
      {"http://" + std::string(200'000, 'a'), "url_too_long:200007 bytes, at most 32768"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.size());
    auto r = openable(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.url);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace zv::services::browser_link
