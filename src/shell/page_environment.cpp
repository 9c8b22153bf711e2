#include "shell/page_environment.h"

#include <cstdlib>
#include <string>

// The engine sizes its collector for a browser running heavy sites on every
// core: on this machine seven marking threads beside the page's own, each
// keeping allocation caches of its own once it has run. The app's page is one
// window whose script heap stays at a few MB, which one thread marks in a few
// milliseconds.
// The C allocator gives every thread that allocates an arena of its own, up
// to eight per core; the page's painting and compositing threads each then
// keep their arena's free memory. Two arenas hold what they all free.
// Together about 4 MB of the page's memory while idle at the lock screen,
// and seven threads.
// The engine compiles a function with its optimizing tier once it has run
// about a thousand times. Building the frame and drawing a chat's first
// messages run much of the interface's code that often, once, and never
// again: those compilations left the page's process about 13 MB larger for
// nothing (measured with a 200-message chat open, the same with and without
// compositing). Ten times the count still optimizes what keeps running, such
// as drawing a streamed answer, a few tenths of a second later.
// The first tier below it, which turns a function's bytecode into machine code
// after a few hundred runs, leaves the same kind of remains: code and the
// records it keeps for every property access and call, for start-up code that
// never runs again. Ten times its counts as well keeps one-off code as
// bytecode: about 3 MB less at the lock screen and 3-5 MB less with a
// 200-message chat open, while a streamed answer is still drawn as fast.

namespace zv::shell {

namespace {

constexpr EnvSetting kPageEnvironment[] = {
    {"JSC_numberOfGCMarkers", "1"},
    {"MALLOC_ARENA_MAX", "2"},
    {"JSC_thresholdForOptimizeAfterWarmUp", "10000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "10000"},
    {"JSC_thresholdForOptimizeSoon", "10000"},
    {"JSC_thresholdForJITAfterWarmUp", "5000"},
    {"JSC_thresholdForJITSoon", "1000"},
};

}  // namespace

std::span<const EnvSetting> page_environment() { return kPageEnvironment; }

void apply_page_environment() {
  for (const auto& s : kPageEnvironment) {
    // The page's process inherits the environment; no thread reads it yet.
    ::setenv(std::string(s.name).c_str(), std::string(s.value).c_str(), 0);
  }
}

}  // namespace zv::shell
