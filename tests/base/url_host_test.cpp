#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fakes/temp_dir.h"
#include "base/json.h"
#include "base/url.h"

namespace zv::url {
namespace {

// Result URLs as search providers hand them out, and the awkward forms a URL
// parser must agree on: case, IDNA, IPv4 number forms, IPv6 compression,
// userinfo, ports, backslashes, opaque hosts and non-URLs.
const std::vector<std::string> kUrls = {
    "https://example.com/", "https://Example.COM/Path", "HTTPS://WWW.EXAMPLE.ORG", "http://example.com:8080/x",
    "http://example.com:/x", "https://example.com:443", "https://user:pass@example.com/", "https://a@b@example.com/",
    "https://example.com.", "https://example.com./x", "https://sub.domain.example.co.uk/a?b#c",
    "https://example.com?query", "https://example.com#frag", "https://example.com\\path", "http:\\\\example.com\\x",
    "http:example.com/x", "https:/example.com", "https:////example.com", "  https://trimmed.example  ",
    "https://ta\tb.exa\nmple.com/", "https://bücher.example/", "https://BÜCHER.example/", "https://xn--bcher-kva.example/",
    "https://XN--BCHER-KVA.example/", "https://münchen.de/", "https://straße.de/", "https://faß.de/",
    "https://ﬀ.example/", "https://日本語.jp/", "https://пример.рф/", "https://例子.测试/", "https://παράδειγμα.δοκιμή/",
    "https://उदाहरण.परीक्षा/", "https://ＥＸＡＭＰＬＥ.com/", "https://example。com/", "https://exa%6Dple.com/",
    "https://%65xample.com/", "https://example.com%2e/", "https://ex%41mple.com/", "http://127.0.0.1/",
    "http://127.1/", "http://127.0.1/", "http://2130706433/", "http://0x7f000001/", "http://0x7F.0.0.1/",
    "http://0177.0.0.1/", "http://0177.1/", "http://00000000000000000177.1/", "http://0x7f.1/", "http://1.2.3.4./",
    "http://255.255.255.255/", "http://256.0.0.1/", "http://4294967295/", "http://4294967296/", "http://1.2.3.4.5/",
    "http://1.2.3.09/", "http://0x/", "http://0x.0x.0x.0x/", "http://1.2.3.0x10/", "http://example.1/",
    "http://1.example/", "http://example.0x1/", "http://09.example/", "http://[::1]/", "http://[::1]:8080/",
    "http://[0:0:0:0:0:0:0:1]/", "http://[2001:db8::1]/", "http://[2001:DB8:0:0:8:800:200C:417A]/",
    "http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:0:0:1:0:0:0:1]/", "http://[1:0:0:2:0:0:0:3]/", "http://[::]/",
    "http://[1::]/", "http://[::ffff:192.168.0.1]/", "http://[::127.0.0.1]/", "http://[1:2:3:4:5:6:7:8]/",
    "http://[1:2:3:4:5:6:7::]/", "http://[fe80::1%25eth0]/", "http://[1:2:3]/", "http://[::1/", "http://[gggg::1]/",
    "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3.4.5]/", "http://example.com:65535/", "http://example.com:65536/",
    "http://example.com:8a/", "https:///nohost", "https://", "https://:443/", "http://exa mple.com/",
    "http://exa<mple.com/", "http://exa^mple.com/", "http://exa%00mple.com/", "http://exa%25mple.com/",
    "http://under_score.example/", "http://-leading.example/", "http://a..b.example/", "http://xn--/",
    "ftp://Files.Example.net/pub", "ws://Socket.Example:9000/", "wss://[::1]:443/", "file:///etc/passwd",
    "file://server/share/x", "file://LOCALHOST/x", "file://C:/x", "foo://Example.COM/x", "foo://user@Host:99/p",
    "foo://[::1]/", "foo:/no/authority", "mailto:someone@example.com", "data:text/plain,hello", "javascript:alert(1)",
    "bare.host/path", "www.example.com", "//example.com/x", "/relative/path", "", "example", "1http://example.com/",
    "ht+tp://Example.com/", "urn:isbn:0451450523", "http://example.com:0/", "http://EXAMPLE.com:80/",
    "https://example.com:0443/", "http://%30x7f.1/", "http://a.b.c.d.e.f/", "https://www.google.com/search?q=x",
    "https://en.wikipedia.org/wiki/URL", "https://news.ycombinator.com/item?id=1",
};

TEST(UrlHost, AgreesWithNodeUrlHostname) {
  ASSERT_GE(kUrls.size(), 100u);
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  testing::TempDir dir;
  auto input = dir.path() / "urls.json";
  auto output = dir.path() / "hosts.json";
  std::ofstream(input) << Json(kUrls).dump();
  std::string cmd = "node -e \"const fs=require('fs');const u=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
                    "fs.writeFileSync(process.argv[2],JSON.stringify(u.map(x=>{try{return new URL(x).hostname}"
                    "catch(e){return null}})))\" '" +
                    input.string() + "' '" + output.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(output);
  Json oracle = Json::parse(in);
  ASSERT_EQ(oracle.size(), kUrls.size());
  int agreed = 0;
  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    // No host, or an empty one, counts as none.
    std::optional<std::string> expected;
    if (oracle[i].is_string() && !oracle[i].get<std::string>().empty()) expected = oracle[i].get<std::string>();
    auto got = host_of(kUrls[i]);
    EXPECT_EQ(got, expected) << "url: " << kUrls[i];
    agreed += got == expected;
  }
  EXPECT_EQ(agreed, static_cast<int>(kUrls.size()));
}

}  // namespace
}  // namespace zv::url
