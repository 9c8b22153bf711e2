/*
 * Checks the application context built into the program against the values the rest of the shell
 * expects, and then the parsers behind it. The first tests read the generated configuration and
 * compare it with the source tree: icon files, embedded assets, updater key and the policy in the
 * page's HTML. The later ones feed hand-written JSON and version strings to the parsers and look
 * at the error or the ordering. A deliberate change to the configuration, such as a new version or
 * window size, has to be repeated here.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/fs_util.h"
#include "shell/minisign.h"

namespace zv::shell {
namespace {

TEST(AppContext, CarriesTheApplicationAndItsOneWindow) {
  AppContext ctx = generated_context();
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Zarn Vantor");
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "com.tamberlinsystems.zarn-vantor");
  EXPECT_EQ(c.package_name, "zarn-vantor");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Zarn Vantor");
  // The tie compares all four sizes at once: 1280 by 820 to start with, and never below 960 by
  // 640.
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(1280, 820, 960, 640));
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.drag_drop);
  EXPECT_TRUE(w.resizable);
  EXPECT_EQ(ctx.default_icon_rgba.size(), 4096u);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.ico", "icons/icon.icns"}));
  for (const auto& icon : c.bundle_icons) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZV_SOURCE_DIR) / "config" / icon)) << icon;
  }
  // The interface's files, as built (their number is the interface build's).
  EXPECT_EQ(ctx.assets.data(), embedded_assets().data());
  EXPECT_EQ(ctx.assets.size(), embedded_assets().size());
  EXPECT_NE(find_asset("/index.html"), nullptr);
}

TEST(AppContext, UpdaterHasOneHttpsManifestAndAMinisignKey) {
  // Binding a reference to a member of a returned temporary keeps the whole temporary alive, so u
  // stays valid to the end of the test.
  const auto& u = generated_context().config.updater;
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_TRUE(u.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(u.endpoints[0].ends_with("/latest.json"));
  EXPECT_EQ(u.pubkey.size(), 152u);
  auto file = minisign::base64_decode(u.pubkey);
  ASSERT_TRUE(file);
  // regex_match must consume the whole text, so exactly two lines are accepted, each ended by a
  // line break. The second is "RW" plus 54 characters, 56 in all.
  EXPECT_TRUE(std::regex_match(*file, std::regex("untrusted comment: [^\n]*\nRW[A-Za-z0-9+/=]{54}\n")));
}

// The page's own policy and the one the scheme sends must agree, or the
// stricter of the two silently wins. Only the header carries
// frame-ancestors: a page element cannot, and the webview reports it as an
// error on every start when it tries.
TEST(AppContext, ContentSecurityPolicyMatchesThePage) {
  auto html = fsx::read_file(std::filesystem::path(ZV_SOURCE_DIR) / "web" / "index.html");
  ASSERT_TRUE(html);
  std::smatch m;
  // The match holds iterators into *html, so html has to outlive m. The capture stops at the next
  // double quote, which lets the policy contain single quotes.
  ASSERT_TRUE(std::regex_search(*html, m, std::regex("http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\"")));
  const std::string csp = generated_context().config.csp;
  // This compares plain text, so the order of directives and the spacing must agree too, not just
  // their meaning.
  EXPECT_EQ(csp, m[1].str() + "; frame-ancestors 'none'");
  EXPECT_EQ(m[1].str().find("frame-ancestors"), std::string::npos);
  // The comparison above would still hold if both copies were loosened together; these two lines
  // would not.
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
}

TEST(AppContext, ConfigurationFaultsAreReported) {
  struct Case {
    const char* json;
    const char* error_part;
  } cases[] = {
      {R"({"productName":"x","version":"1.1","identifier":"i","windows":[]})", "semantic version"},
      {R"({"productName":"x","version":"1.1.0","identifier":"i"})", "windows"},
      {R"({"productName":"x","version":"1.1.0","identifier":"i","windows":[{"label":"m","url":"u","title":"t","width":0,"height":1}]})",
       "invalid window size"},
      {R"({"productName":"x","version":"1.1.0","identifier":"i","windows":[],"plugins":{"updater":{"endpoints":["http://x/latest.json"]}}})",
       "not https"},
  };
  for (const auto& c : cases) {
    auto r = parse_app_config(c.json);
    ASSERT_FALSE(r) << c.json;
    // Only a part of the message is compared, so its wording can change around that part. The
    // second case omits windows altogether, while the last has an empty list and must be refused
    // for its http endpoint instead.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

TEST(SemVer, OrdersVersionsByPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.1.0", "1.1.0", 0},       {"1.1.0", "1.2.0", -1},         {"1.10.0", "1.9.0", 1},
      {"2.0.0", "1.99.99", 1},     {"1.1.0-beta", "1.1.0", -1},    {"1.1.0-alpha", "1.1.0-beta", -1},
      {"1.1.0-2", "1.1.0-10", -1}, {"1.1.0-rc.1", "1.1.0-rc", 1},  {"1.1.0+build5", "1.1.0", 0},
  };
  // Numbers compare as numbers, so 1.10.0 is above 1.9.0 and -2 is below -10. A pre-release sorts
  // below its release, rc.1 above the shorter rc, and build data after "+" is ignored. The result
  // must be exactly -1, 0 or 1.
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  // These have too few or too many parts, a leading zero, letters, an empty pre-release, no text
  // at all, or an empty middle part.
  for (const char* bad : {"1.1", "1.1.0.0", "01.1.0", "a.b.c", "1.1.0-", "", "1..0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace zv::shell
