#include "shell/script_engine.h"

#include <cstdlib>

// The engine compiles a function with its optimizing tier once it has run
// about a thousand times. Building the frame and drawing a chat's first
// messages run much of the interface's code that often, once, and never
// again: those compilations left the page's process about 13 MB larger for
// nothing (measured with a 200-message chat open, the same with and without
// compositing). Ten times the count still optimizes what keeps running, such
// as drawing a streamed answer, a few tenths of a second later.
namespace zv::shell {

namespace {

constexpr EngineSetting kSettings[] = {
    {"JSC_thresholdForOptimizeAfterWarmUp", "10000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "10000"},
    {"JSC_thresholdForOptimizeSoon", "10000"},
};

}  // namespace

std::span<const EngineSetting> page_engine_settings() { return kSettings; }

void apply_page_engine_settings() {
  for (const auto& s : kSettings) ::setenv(s.name, s.value, 0);
}

}  // namespace zv::shell
