#include "shell/drawing_mode.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// Without a graphics processor the GL driver is a software one: painting
// tiles through it keeps each tile as a driver texture plus the driver's
// compiled shaders, and draws a growing answer less often than painting the
// tiles with the processor and handing them to the compositor. With a
// graphics processor WebKit's own choice stands.
// Without one, a scrolled area kept as a layer of its own costs its tiles twice
// over (painted, and held again by the software driver's compositor) for a
// region well past what is shown: the chat's message list held about 10 MB
// that way. Painted into the page's own tiles, a scroll repaints what it
// shows instead, which the processor does in a few milliseconds.

namespace zv::shell {

namespace {

constexpr const char* kForceVar = "ZARN_WEBVIEW_COMPOSITING";
constexpr const char* kRasterVar = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A render node is what a GL driver for real hardware opens.
bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

DrawingMode choose_drawing_mode(std::string_view forced, bool has_gpu, bool raster_set) {
  if (forced == "never") return {.compositing = false, .cpu_raster = false, .scroll_layers = true};
  // "always" keeps WebKit's defaults untouched, for comparing and for drivers
  // that paint well.
  if (forced == "always") return {.compositing = true, .cpu_raster = false, .scroll_layers = true};
  return {.compositing = true, .cpu_raster = !has_gpu && !raster_set, .scroll_layers = has_gpu};
}

DrawingMode apply_drawing_mode() {
  const char* forced = std::getenv(kForceVar);
  auto mode = choose_drawing_mode(forced ? forced : "", has_render_node(), std::getenv(kRasterVar) != nullptr);
  // The page's process inherits the environment; no thread reads it yet.
  if (mode.cpu_raster) ::setenv(kRasterVar, "1", 0);
  return mode;
}

}  // namespace zv::shell
