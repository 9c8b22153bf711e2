#include "services/export_destination/destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "services/export_destination/grants.h"

namespace zv::services::export_destination {

namespace {

namespace fs = std::filesystem;

Status refused(std::string_view reason) { return fail(std::string(reason)); }

// Both paths are made canonical as far as they exist, so a symbolic link or
// ".." on the way cannot lead into the folder unnoticed.
Result<bool> inside(const fs::path& dest, const fs::path& dir) {
  std::error_code ec;
  fs::path d = fs::weakly_canonical(dest, ec);
  if (ec) return fail(ec.message());
  fs::path root = fs::weakly_canonical(dir, ec);
  if (ec) return fail(ec.message());
  if (!root.has_filename()) root = root.parent_path();
  fs::path rel = d.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A folder on the way whose name begins with a dot ("." and ".." are steps,
// not names).
bool through_hidden_folder(const fs::path& p) {
  for (const auto& part : p.parent_path()) {
    const std::string name = part.string();
    if (name.size() > 1 && name.front() == '.' && name != "..") return true;
  }
  return false;
}

std::string random_suffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = ".zv-export-";
  for (uint8_t b : crypto::random_bytes(6)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A fresh sibling (O_EXCL, never following a link someone placed there),
// flushed before it takes the target's name. A file it replaces keeps its
// mode: a private file stays private.
Status write_beside(const fs::path& dest, const Fill& fill, std::optional<mode_t> replaced_mode) {
  fs::path tmp = dest;
  tmp += random_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(fsx::os_error(errno));
  auto st = fill(fd);
  if (st && replaced_mode && ::fchmod(fd, *replaced_mode & 07777) != 0) st = fail(fsx::os_error(errno));
  if (st && ::fsync(fd) != 0) st = fail(fsx::os_error(errno));
  ::close(fd);
  if (st && ::rename(tmp.c_str(), dest.c_str()) != 0) st = fail(fsx::os_error(errno));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

}  // namespace

Status write(AppHandle& app, std::string_view dest_text, std::string_view bytes) {
  return write_with(app, dest_text, [bytes](int fd) { return fsx::write_all(fd, bytes); });
}

Status write_with(AppHandle& app, std::string_view dest_text, const Fill& fill) {
  if (dest_text.find('\0') != std::string_view::npos) return refused(kNulByte);
  if (has_control_character(dest_text)) return refused(kControlCharacter);
  const fs::path dest{std::string(dest_text)};
  if (!dest.is_absolute()) return refused(kNotAbsolute);
  const std::string name = dest.filename().string();
  if (name.empty() || name == "." || name == "..") return refused(kNotRegularFile);
  if (name.front() == '.') return refused(kHiddenFile);
  if (through_hidden_folder(dest)) return refused(kHiddenFolder);
  // Before the file system is looked at, so that a page cannot learn what
  // lies at a path it was not given.
  if (!take_grant(app, dest)) return refused(kNotChosen);

  struct stat st {};
  std::optional<mode_t> replaced_mode;
  if (::lstat(dest.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refused(kSymlink);
    if (!S_ISREG(st.st_mode)) return refused(kNotRegularFile);
    replaced_mode = st.st_mode;
  } else if (errno != ENOENT) {
    return fail(fsx::os_error(errno));
  }

  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(dest, ec);
  if (!ec && through_hidden_folder(resolved)) return refused(kHiddenFolder);
  ZV_TRY(data_dir, app.app_data_dir());
  ZV_TRY(within, inside(dest, data_dir));
  if (within) return refused(kInsideDataDir);
  return write_beside(dest, fill, replaced_mode);
}

Status write_chosen(AppHandle& app, const fs::path& chosen, std::string_view bytes) {
  grant(app, chosen);
  return write(app, chosen.native(), bytes);
}

}  // namespace zv::services::export_destination
