// What the window's log says of a page call it refuses as it reads it: one
// line whatever the page put in the call's name or its keys, the name quoted
// as the core quotes a value from outside (with its length past 200 bytes),
// so that no call can write a line of its own into the log or cut one short.
#include "shell/page_call.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/quoted.h"

namespace zv::shell {
namespace {

std::string head_of(const std::string& name) { return dump_compact(Json{{"k", "invoke"}, {"name", name}}); }

// More values than a call may hold, under `key`.
std::string over_limit_args(const std::string& key) {
  std::string list = "[0";
  for (int i = 1; i < 70000; ++i) list += ",0";
  return "{" + dump_compact(Json(key)) + ":" + list + "]}";
}

void expect_one_line(const std::string& line) {
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_EQ(line.find('\0'), std::string::npos) << line;
  EXPECT_EQ(line.find("\n[shell]"), std::string::npos);
  EXPECT_LT(line.size(), 1200u);
}

TEST(PageCallLog, APageTextInARefusalIsQuotedOnOneLine) {
  const std::string forged = "x\n[shell] FORGED over-limit line";
  struct Case {
    const char* what;
    std::string name;
    std::string key;       // the arguments' key holding too many values
    std::string expected;  // the start of the line
  };
  const Case cases[] = {
      {"a newline in the name", forged, "a",
       R"([shell] refused a call of "x\n[shell] FORGED over-limit line" whose arguments hold more than a call may: )"},
      {"a NUL in the name", std::string("x\0[shell] hidden", 16), "a",
       R"([shell] refused a call of "x\u0000[shell] hidden" whose arguments)"},
      {"a carriage return in the name", "x\r[shell] FORGED", "a", R"([shell] refused a call of "x\r[shell] FORGED")"},
      {"an escape sequence and a C1 control in the name", "x\x1b[2K\xc2\x9b" "2K", "a",
       R"([shell] refused a call of "x\u001b[2K\u009b2K")"},
      {"a long name", std::string(100000, 'n'), "a",
       "[shell] refused a call of \"" + std::string(200, 'n') + "\u2026\" (100000 bytes) whose arguments"},
      {"a newline in the key", "sessions_load", "k\n[shell] FORGED",
       R"([shell] refused a call of "sessions_load" whose arguments hold more than a call may: more than 65536 values (reading stopped at `k\n[shell] FORGED[)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageCall call = read_page_call(head_of(c.name), over_limit_args(c.key), false);
    ASSERT_TRUE(call.refusal.has_value());
    expect_one_line(call.log);
    EXPECT_EQ(call.log.substr(0, c.expected.size()), c.expected);
  }
}

TEST(PageCallLog, AnUnreadableMessageOrArgumentsAreToldOnOneLine) {
  // A name that does not read (a lone surrogate), after a forged line.
  PageCall name = read_page_call(R"({"k":"invoke","name":"x\n[shell] FORGED\ud800"})", std::nullopt, false);
  ASSERT_TRUE(name.refusal.has_value());
  expect_one_line(name.log);
  EXPECT_TRUE(name.log.starts_with("[shell] refused a message of the app's page that does not read: ")) << name.log;
  // Arguments that do not read under a key holding a line of its own.
  PageCall args = read_page_call(head_of("sessions_load"), R"({"k\n[shell] FORGED": "\ud800"})", false);
  ASSERT_TRUE(args.refusal.has_value());
  expect_one_line(args.log);
  EXPECT_NE(args.log.find(R"(k\n[shell] FORGED)"), std::string::npos) << args.log;
}

}  // namespace
}  // namespace zv::shell
