#include "base/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace zv::url {
namespace {

// The table was written by tests/tools/whatwg_hosts.mjs from
// whatwg_hosts.urls.json with a browser-grade URL parser as the oracle.
TEST(UrlHostOracle, AgreesWithTheReferenceParserOnEveryTableRow) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/base/whatwg_hosts.expected.json");
  std::stringstream ss;
  ss << in.rdbuf();
  Json table = Json::parse(ss.str());
  const Json& rows = table.at("rows");
  ASSERT_GE(rows.size(), 100u);
  for (const Json& row : rows) {
    std::string url = row[0].get<std::string>();
    std::optional<std::string> want;
    if (!row[1].is_null()) want = row[1].get<std::string>();
    EXPECT_EQ(host_of(url), want) << "url: " << url;
  }
}

}  // namespace
}  // namespace zv::url
