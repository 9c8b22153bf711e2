// Every time the core's benches print is wall time: a registration says so
// with UseRealTime() (its name ends in /real_time), or with UseManualTime()
// when the bench times the work itself from the wall clock. Google Benchmark's
// default is the measuring thread's processor time, which leaves out every
// other thread and process the work runs on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "file: BENCHMARK(...)" for each registration that names no clock.
std::vector<std::string> registrations_without_a_clock(const fs::path& root) {
  static const std::regex registration(R"(\bBENCHMARK\s*\(([^;]*);)");
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), registration), end; it != end; ++it) {
      const std::string call = (*it)[1];
      if (call.find("UseRealTime()") == std::string::npos && call.find("UseManualTime()") == std::string::npos) {
        found.push_back(entry.path().filename().string() + ": BENCHMARK(" + call.substr(0, 80));
      }
    }
  }
  return found;
}

TEST(BenchClocks, EveryRegistrationTimesTheWallClock) {
  const fs::path bench = fs::path(ZV_SOURCE_DIR) / "bench";
  ASSERT_TRUE(fs::is_directory(bench));
  EXPECT_EQ(registrations_without_a_clock(bench), std::vector<std::string>{});
}

}  // namespace
