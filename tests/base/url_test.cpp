#include "base/url.h"

#include <gtest/gtest.h>

namespace zv::url {
namespace {

// Expected values are what a browser's URL parser gives for the same input.
TEST(Url, ReferencesResolveAgainstTheAddressThatAnswered) {
  const auto base = parse("https://hub.example/api/models/a/b?x=1#top");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> kCases[] = {
      {"/c/d", "https://hub.example/c/d"},
      {"c", "https://hub.example/api/models/a/c"},
      {"../c", "https://hub.example/api/models/c"},
      {"./c/./", "https://hub.example/api/models/a/c/"},
      {"..", "https://hub.example/api/models/"},
      {"%2e%2e/c", "https://hub.example/api/models/c"},
      {"/a/%2E./c", "https://hub.example/c"},
      {"\\c", "https://hub.example/c"},
      {"?z", "https://hub.example/api/models/a/b?z"},
      {"#g", "https://hub.example/api/models/a/b?x=1#g"},
      {"", "https://hub.example/api/models/a/b?x=1"},
      {"c?d#e f", "https://hub.example/api/models/a/c?d#e%20f"},
      {"c d/\xC3\xA9", "https://hub.example/api/models/a/c%20d/%C3%A9"},
      {"//cdn.example/x/../y", "https://cdn.example/y"},
      {"https:c", "https://hub.example/api/models/a/c"},
      {"https:/c", "https://hub.example/c"},
      {"https:\\\\cdn.example\\x", "https://cdn.example/x"},
      {"HTTPS://CDN.Example:443/p q", "https://cdn.example/p%20q"},
      {"http://cdn.example", "http://cdn.example/"},
      {"https://user:p@ss@cdn.example/", "https://user:p%40ss@cdn.example/"},
      // Written out again, the backslash can no longer pass for userinfo to
      // a parser that reads it differently: the host stays the one judged.
      {"https://hub.example\\@evil.example/", "https://hub.example/@evil.example/"},
      {"https://[0:0::1]:443/x", "https://[::1]/x"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://hub.example./x", "https://hub.example./x"},
  };
  for (const auto& [ref, want] : kCases) {
    auto got = parse(ref, &*base);
    ASSERT_TRUE(got) << ref;
    EXPECT_EQ(got->href(), want) << ref;
  }
  for (const char* refused : {"//", "https://", "https://a:99999/", "https://user@/x", "mailto:a@hub.example"}) {
    EXPECT_FALSE(parse(refused, &*base)) << refused;
  }
}

// The one rule for where the hub's token may go: scheme, host and port,
// however they are spelt; a trailing dot is another host.
TEST(Url, OriginIsSchemeHostAndPortWhateverTheSpelling) {
  const auto hub = origin_of("https://hub.example");
  ASSERT_TRUE(hub);
  const std::pair<const char*, bool> kCases[] = {
      {"HTTPS://HUB.Example/x", true},
      {"https://hub.example:443/", true},
      {"https://hub.example:0443/", true},
      {"https://user:pw@hub.example/", true},
      {"https:\\\\hub.example\\x", true},
      {"https://hub.example:8443/", false},
      {"http://hub.example/", false},
      {"wss://hub.example/", false},
      {"https://hub.example./", false},
      {"https://hub.example@evil.example/", false},
      {"https://evil.example#@hub.example", false},
      {"https://evil.example?@hub.example", false},
      {"https://hub.example.evil.example/", false},
  };
  for (const auto& [url, same] : kCases) {
    auto o = origin_of(url);
    ASSERT_TRUE(o) << url;
    EXPECT_EQ(*o == *hub, same) << url;
  }

  const auto v6 = origin_of("https://[::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(origin_of("https://[0:0:0:0:0:0:0:1]:443/"), v6);
  EXPECT_NE(origin_of("https://[::1]:8443/"), v6);
  EXPECT_EQ(origin_of("http://0x7f.1:8080/"), origin_of("http://127.0.0.1:8080"));
  EXPECT_EQ(origin_of("http://h.example/")->port, 80);
  EXPECT_EQ(origin_of("ftp://h.example/")->port, 21);

  // No origin to share: files, opaque URLs, non-URLs.
  for (const char* none : {"file:///x", "mailto:a@hub.example", "foo://hub.example/", "hub.example", ""}) {
    EXPECT_FALSE(origin_of(none)) << none;
  }
}

}  // namespace
}  // namespace zv::url
