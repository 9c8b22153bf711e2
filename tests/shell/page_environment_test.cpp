#include "shell/page_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

// The script engine's tiers: a function is turned into machine code first and
// optimized later, and it waits at least as many runs at each tier as at the
// one below it, or the first tier's compilations would be spent on code the
// second already takes over (and one-off code would be optimized).
TEST(PageEnvironment, EachCompilingTierWaitsAtLeastAsLongAsTheOneBelow) {
  const auto value = [](std::string_view name) -> long {
    for (const auto& s : page_environment()) {
      if (s.name == name) return std::stol(std::string(s.value));
    }
    ADD_FAILURE() << name << " is not set";
    return 0;
  };
  const struct {
    std::string_view first;
    std::string_view optimizing;
  } kTiers[] = {
      {"JSC_thresholdForJITAfterWarmUp", "JSC_thresholdForOptimizeAfterWarmUp"},
      {"JSC_thresholdForJITAfterWarmUp", "JSC_thresholdForOptimizeAfterLongWarmUp"},
      {"JSC_thresholdForJITSoon", "JSC_thresholdForOptimizeSoon"},
  };
  for (const auto& t : kTiers) {
    const long first = value(t.first);
    EXPECT_GT(first, 0) << t.first;
    EXPECT_LE(first, value(t.optimizing)) << t.first << " against " << t.optimizing;
  }
  // The shorter count is for code known to run already (compiled before, then
  // thrown away): it never waits longer than code warming up the first time.
  EXPECT_LE(value("JSC_thresholdForJITSoon"), value("JSC_thresholdForJITAfterWarmUp"));
}

}  // namespace
}  // namespace zv::shell
