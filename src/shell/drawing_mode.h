#pragma once
// How the webview draws: with or without layer compositing, and whether the
// page's tiles are painted by the processor or through the graphics driver.
// Chosen once, before the page's process starts: WebKit keeps the memory of
// compositing once the page has used it, so switching while the page runs
// frees nothing.
#include <string_view>

namespace zv::shell {

struct DrawingMode {
  bool compositing = true;
  // Paint tiles in processor memory instead of as textures of the GL driver.
  bool cpu_raster = false;
  // A scrolled area of the page (the message list) kept as a layer of its
  // own, moved by the compositor (WebKit's default).
  bool scroll_layers = true;
  bool operator==(const DrawingMode&) const = default;
};

// `forced` is ZARN_WEBVIEW_COMPOSITING ("never", "always" or unset/other);
// `has_gpu` whether the machine has a graphics processor's render node;
// `raster_set` whether WebKit's own raster choice is already in the
// environment (the user's choice is kept).
DrawingMode choose_drawing_mode(std::string_view forced, bool has_gpu, bool raster_set);

// Reads the environment and the machine, and hands the raster choice to the
// page's process through its environment. Call before any thread that reads
// the environment starts and before the webview is made.
DrawingMode apply_drawing_mode();

}  // namespace zv::shell
