#pragma once
// The application's version, as the configuration (config/app.json) names it:
// the build reads it from there, so the window, the exports and every peer
// that is told the version read the one text.
#include <string_view>

namespace zv {

std::string_view app_version();

}  // namespace zv
