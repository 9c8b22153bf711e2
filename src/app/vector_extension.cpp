/*
 * Loads the shared object under a mutex, keeps its entry point in a static for later calls, and
 * hands that pointer to SQLite on every call.
 */
#include "app/vector_extension.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <mutex>

#include "base/data_dir.h"

namespace zv {

Status register_vector_extension() {
  static std::mutex mu;
  static void* entry = nullptr;
  std::lock_guard lock(mu);
  // Stays null after a failure, so the next call tries the load again.
  if (!entry) {
    auto path = executable_dir() / "vec0.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      return fail(std::string("vector extension not loaded: ") + (why ? why : path.string()));
    }
    entry = dlsym(handle, "sqlite3_vec_init");
    if (!entry) return fail("vector extension has no entry point");
  }
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(entry));
  return {};
}

}  // namespace zv
