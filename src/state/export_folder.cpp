/*
 * Keeps one folder path as bare bytes in a file of the app data directory. `remember` stores the
 * parent of a chosen path, `last` reads it back and answers nothing for content it cannot use, and
 * `starting_folder` checks it against the disk before falling back.
 */
#include "state/export_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "base/fs_util.h"

namespace zv::state::export_folder {

namespace {

Result<fs::path> file_path(AppHandle& app) {
  ZV_TRY(dir, app.app_data_dir());
  return dir / kFileName;
}

// At most one byte more than any path: a longer file holds no path.
std::optional<std::string> read_bounded(const fs::path& path) {
  int fd = fsx::open_file(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text(PATH_MAX + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = fsx::read_some(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // The spare byte tells too long from just fitting: with a PATH_MAX of 4096, 4097 bytes read are
  // refused, not cut to some other path.
  if (got == 0 || got > PATH_MAX) return std::nullopt;
  text.resize(got);
  return text;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

std::optional<fs::path> last(AppHandle& app) {
  auto path = file_path(app);
  if (!path) return std::nullopt;
  auto text = read_bounded(*path);
  // System calls stop at a NUL, so such text would name another folder than the one stored.
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  fs::path folder(*text);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

Status remember(AppHandle& app, const fs::path& chosen) {
  // `/home/a/out.zip` gives `/home/a`; a bare `out.zip` gives an empty path, refused below.
  const fs::path folder = chosen.parent_path();
  if (!folder.is_absolute()) return fail("not an absolute path: the folder is not remembered");
  ZV_TRY(path, file_path(app));
  return fsx::atomic_write(path, folder.native());
}

fs::path starting_folder(AppHandle& app, const std::optional<fs::path>& documents, const fs::path& home) {
  if (auto before = last(app); before && is_folder(*before)) return *before;
  if (documents && is_folder(*documents)) return *documents;
  if (is_folder(home)) return home;
  return {};
}

}  // namespace zv::state::export_folder
