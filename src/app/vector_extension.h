#pragma once
// The sqlite-vec module for every SQLite connection the process opens. The
// module ships as vec0.so beside the executable and is never looked up
// anywhere else, so a file in the working directory cannot stand in for it.
#include "base/result.h"

namespace zv {

// Registers the module's entry point as an automatic extension. Safe to call
// more than once (SQLite keeps one registration per entry point). Fails with
// the loader's text when the module is missing or has no entry point.
Status register_vector_extension();

}  // namespace zv
