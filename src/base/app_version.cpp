/*
 * Hands out the version text compiled in as ZV_APP_VERSION.
 */
#include "base/app_version.h"

#ifndef ZV_APP_VERSION
#error "ZV_APP_VERSION is set by the build from config/app.json"
#endif

namespace zv {

std::string_view app_version() { return ZV_APP_VERSION; }

}  // namespace zv
