#include "state/local_profile.h"

#include "lib/fs_util.h"
#include "lib/utf8.h"
#include "state/reze_zadado.h"

namespace zv::state::local_profile {

namespace {
constexpr const char* kNoCredential = "No local profile credential exists.";
}  // namespace

Result<std::string> read_credential(AppHandle& app) {
  auto path = reze_zadado::credential_path(app);
  if (!path) return fail(path.error());
  auto text = fsx::read_file(*path);
  if (!text || !utf8::is_valid(*text)) return fail(kNoCredential);
  return std::string(utf8::trim_whitespace(*text));
}

}  // namespace zv::state::local_profile
