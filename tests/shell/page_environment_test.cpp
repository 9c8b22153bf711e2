#include "shell/page_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zv::shell {
namespace {

// Each setting ends up in the environment the page's process inherits, unless
// the user set it already: then the user's value stays.
TEST(PageEnvironment, SetForThePageUnlessTheUserSetItAlready) {
  ASSERT_FALSE(page_environment().empty());
  for (const auto& o : page_environment()) {
    const std::string name(o.name);
    const char* before = std::getenv(name.c_str());
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

    ::unsetenv(name.c_str());
    apply_page_environment();
    const char* set = std::getenv(name.c_str());
    ASSERT_NE(set, nullptr) << name;
    EXPECT_EQ(std::string(set), o.value) << name;

    ::setenv(name.c_str(), "users-own", 1);
    apply_page_environment();
    EXPECT_STREQ(std::getenv(name.c_str()), "users-own") << name;

    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

}  // namespace
}  // namespace zv::shell
