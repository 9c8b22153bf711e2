/*
 * Checks that applying the page engine settings fills in unset environment variables and leaves
 * one already set alone.
 */
#include "shell/script_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zv::shell {
namespace {

TEST(ScriptEngine, HandsItsSettingsToThePageProcessKeepingTheUsersOwn) {
  const auto settings = page_engine_settings();
  ASSERT_GE(settings.size(), 2u);
  ::setenv(settings[0].name, "123", 1);
  // A value inherited from the calling shell would be kept too, and fail the comparison below.
  for (size_t i = 1; i < settings.size(); ++i) ::unsetenv(settings[i].name);

  apply_page_engine_settings();

  EXPECT_STREQ(std::getenv(settings[0].name), "123");
  for (size_t i = 1; i < settings.size(); ++i) {
    const char* got = std::getenv(settings[i].name);
    ASSERT_NE(got, nullptr) << settings[i].name;
    EXPECT_STREQ(got, settings[i].value) << settings[i].name;
  }
  // The environment is process-wide, so later tests would inherit these.
  for (const auto& s : settings) ::unsetenv(s.name);
}

}  // namespace
}  // namespace zv::shell
