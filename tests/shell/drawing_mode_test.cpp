#include "shell/drawing_mode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zv::shell {
namespace {

TEST(DrawingMode, ChoosesCompositingAndRasterFromTheMachineAndTheOverrides) {
  struct Case {
    std::string_view forced;
    bool has_gpu;
    bool raster_set;
    DrawingMode want;
  };
  const Case cases[] = {
      // No graphics processor: compositing with tiles painted by the processor.
      {"", false, false, {.compositing = true, .cpu_raster = true}},
      // A graphics processor paints its own tiles.
      {"", true, false, {.compositing = true, .cpu_raster = false}},
      // WebKit's raster variable already set by the user is left as it is.
      {"", false, true, {.compositing = true, .cpu_raster = false}},
      // Forced off: no compositing, so nothing to paint as tiles.
      {"never", false, false, {.compositing = false, .cpu_raster = false}},
      {"never", true, false, {.compositing = false, .cpu_raster = false}},
      // Forced on: WebKit's defaults untouched, even without a graphics processor.
      {"always", false, false, {.compositing = true, .cpu_raster = false}},
      // An unknown value is the default, not "never".
      {"Never", false, false, {.compositing = true, .cpu_raster = true}},
      {"off", true, false, {.compositing = true, .cpu_raster = false}},
  };
  for (const auto& c : cases) {
    auto got = choose_drawing_mode(c.forced, c.has_gpu, c.raster_set);
    EXPECT_EQ(got, c.want) << "forced='" << c.forced << "' gpu=" << c.has_gpu << " raster_set=" << c.raster_set
                           << " -> compositing=" << got.compositing << " cpu_raster=" << got.cpu_raster;
  }
}

}  // namespace
}  // namespace zv::shell
