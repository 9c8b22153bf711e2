// A scrub whose sidecar fails keeps its rule-based result and says so on one
// line of the log: the scrubber model the page named is quoted there as the
// core quotes a value from outside, so that it can neither write a line of
// its own into the log, nor move the terminal's cursor, nor cut the line
// short, nor make it as long as itself.
#include <gtest/gtest.h>

#include <string>

#include "base/quoted.h"
#include "fakes/fake_app.h"
#include "services/privacy_filter/roundtrip.h"

namespace zv::services::privacy_filter {
namespace {

using zv::testing::FakeApp;

TEST(SidecarFailureLog, TheScrubberModelIsQuotedOnOneLine) {
  const SpanSource failing = [](const std::string&, const std::string&) -> Result<std::vector<scrub::SpanRecord>> {
    return fail("sidecar unavailable: the interpreter could not start");
  };
  struct Case {
    const char* name;
    std::string model;
  };
  const Case cases[] = {
      {"a forged line", "m\n[shell] FORGED"},
      {"a carriage return and an escape", "m\r\x1b[2J"},
      {"a line separator", "m\xe2\x80\xa8x"},
      {"a NUL", std::string("m\0after", 7)},
      {"100 KB", std::string(100'000, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    ScrubAndStoreRequest req{"hello there", "chat_20250101_0001", "turn_0001", "profile-a", {"global"}, c.model, {}};
    ::testing::internal::CaptureStderr();
    auto r = scrub_and_store(f.app(), req, failing);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->clean_text, "hello there");
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find("\xe2\x80\xa8"), std::string::npos) << log;
    EXPECT_EQ(log.find("[shell] FORGED\n"), std::string::npos) << log;
    EXPECT_TRUE(log.starts_with("[privacy_filter_scrub] sidecar uplift failed (model=\"m")) << log;
    EXPECT_TRUE(log.ends_with("): sidecar unavailable: the interpreter could not start\n")) << log;
    EXPECT_LT(log.size(), kQuotedBytes + 200);
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter
