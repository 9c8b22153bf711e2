#include "shell/drawing_mode.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zv::shell {
namespace {

TEST(DrawingMode, ChoosesCompositingRasterAndScrollLayersFromTheMachineAndTheOverrides) {
  struct Case {
    std::string_view forced;
    bool has_gpu;
    bool raster_set;
    DrawingMode want;
  };
  const Case cases[] = {
      // No graphics processor: compositing with tiles painted by the processor,
      // scrolled areas painted with the page.
      {"", false, false, {.compositing = true, .cpu_raster = true, .scroll_layers = false}},
      // A graphics processor paints its own tiles and keeps scrolled areas as layers.
      {"", true, false, {.compositing = true, .cpu_raster = false, .scroll_layers = true}},
      // WebKit's raster variable already set by the user is left as it is; the
      // software driver still holds a scrolled area's tiles again.
      {"", false, true, {.compositing = true, .cpu_raster = false, .scroll_layers = false}},
      // Forced off: no compositing, so nothing to paint as tiles.
      {"never", false, false, {.compositing = false, .cpu_raster = false, .scroll_layers = true}},
      {"never", true, false, {.compositing = false, .cpu_raster = false, .scroll_layers = true}},
      // Forced on: WebKit's defaults untouched, even without a graphics processor.
      {"always", false, false, {.compositing = true, .cpu_raster = false, .scroll_layers = true}},
      // An unknown value is the default, not "never".
      {"Never", false, false, {.compositing = true, .cpu_raster = true, .scroll_layers = false}},
      {"off", true, false, {.compositing = true, .cpu_raster = false, .scroll_layers = true}},
  };
  for (const auto& c : cases) {
    auto got = choose_drawing_mode(c.forced, c.has_gpu, c.raster_set);
    EXPECT_EQ(got, c.want) << "forced='" << c.forced << "' gpu=" << c.has_gpu << " raster_set=" << c.raster_set
                           << " -> compositing=" << got.compositing << " cpu_raster=" << got.cpu_raster
                           << " scroll_layers=" << got.scroll_layers;
  }
}

}  // namespace
}  // namespace zv::shell
