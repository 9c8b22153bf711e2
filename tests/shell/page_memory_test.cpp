#include "shell/page_memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zv::shell {
namespace {

// WebKit looks the page extension up by this entry point and skips a file
// without it, silently: the window would then keep asking an extension that
// is not there.
TEST(PageMemoryExtension, IsBuiltWhereTheWindowLooksAndOffersWebKitsEntryPoint) {
  auto file = std::filesystem::path(ZV_BINARY_DIR) / kPageExtensionsDir / kPageMemoryExtension;
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "webkit_web_extension_initialize"), nullptr);
  dlclose(module);
}

}  // namespace
}  // namespace zv::shell
