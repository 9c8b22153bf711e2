#include "shell/page_memory.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zv::shell {
namespace {

// Whether the shared object's dynamic symbol table defines the function
// `name`: what a loader finds by that name. Read from the file rather than
// loaded, so the test does not bring a second WebKit extension into a
// process that is not WebKit's page.
bool exports_function(const std::filesystem::path& file, const char* name) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
  auto section = [&](size_t i) {
    Elf64_Shdr sh{};
    if (eh.e_shoff + (i + 1) * sizeof sh <= bytes.size()) std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_DYNSYM || symtab.sh_entsize != sizeof(Elf64_Sym)) continue;
    Elf64_Shdr strtab = section(symtab.sh_link);
    if (symtab.sh_offset + symtab.sh_size > bytes.size() || strtab.sh_offset + strtab.sh_size > bytes.size()) return false;
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= symtab.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, bytes.data() + symtab.sh_offset + off, sizeof sym);
      if (sym.st_name >= strtab.sh_size || sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
      const char* s = bytes.data() + strtab.sh_offset + sym.st_name;
      if (std::strncmp(s, name, strtab.sh_size - sym.st_name) == 0) return true;
    }
  }
  return false;
}

// WebKit looks the page extension up by this entry point and skips a file
// without it, silently: the window would then keep asking an extension that
// is not there.
TEST(PageMemoryExtension, IsBuiltWhereTheWindowLooksAndOffersWebKitsEntryPoint) {
  auto file = std::filesystem::path(ZV_BINARY_DIR) / kPageExtensionsDir / kPageMemoryExtension;
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
  EXPECT_TRUE(exports_function(file, "webkit_web_extension_initialize"));
  EXPECT_FALSE(exports_function(file, "on_message")) << "only the entry point is offered";
}

// The release the window asks for after a burst is WebKit's own, looked up by
// name in the page's process: with an installed WebKit that no longer offers
// it in this form, the page would silently keep its caches.
TEST(PageMemoryExtension, WebKitOffersTheReleaseItLooksUp) {
  std::filesystem::path engine = ZV_SCRIPT_ENGINE_LIBRARY;
  ASSERT_TRUE(std::filesystem::exists(engine)) << engine;
  EXPECT_TRUE(exports_function(engine, kWebKitPressureHandler));
  EXPECT_TRUE(exports_function(engine, kWebKitReleaseMemory));
}

}  // namespace
}  // namespace zv::shell
