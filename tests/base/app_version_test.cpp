// The version the core states (exports, the hub's user agent) is the one the
// configuration names, which the window and the page read too.
#include <gtest/gtest.h>

#include <string>

#include "base/app_version.h"
#include "base/fs_util.h"
#include "base/json.h"

namespace zv {
namespace {

TEST(AppVersion, IsTheConfigurationsVersion) {
  auto config = fsx::read_file(std::string(ZV_SOURCE_DIR) + "/config/app.json");
  ASSERT_TRUE(config.has_value()) << config.error();
  Json parsed = parse_or_discarded(*config);
  ASSERT_TRUE(parsed.is_object() && parsed.contains("version"));
  EXPECT_EQ(app_version(), parsed["version"].get<std::string>());
}

}  // namespace
}  // namespace zv
