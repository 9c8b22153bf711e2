#include "services/model_acquisition/hub_cache_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/fs_util.h"

namespace zv::services::model_acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".incomplete";
// The cache is shared with other tools: its folders are readable by all and
// writable by the user only, whatever the umask (files are the user's alone).
constexpr unsigned kSharedFolderMode = 0755;

HubFailure write_failed(std::string text) { return {HubFailure::Kind::Write, std::move(text), ""}; }
HubFailure refused(std::string text) { return {HubFailure::Kind::Refused, std::move(text), "network"}; }

bool same_file(int fd, const fs::path& path) {
  struct stat open_st {}, path_st {};
  return ::fstat(fd, &open_st) == 0 && ::lstat(path.c_str(), &path_st) == 0 && open_st.st_dev == path_st.st_dev &&
         open_st.st_ino == path_st.st_ino;
}

// Removes one temporary unless a live download holds its lock. A writer
// checks after locking that its file still has its name, so one removed here
// in between is never written to in vain.
void remove_if_abandoned(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::symlink) {
    ::unlink(path.c_str());
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) ::unlink(path.c_str());
  ::close(fd);
}

// Creates one folder, or accepts it when it is a real folder already.
std::expected<bool, HubFailure> make_folder(const fs::path& at) {
  std::error_code ec;
  auto st = fs::symlink_status(at, ec);
  if (st.type() == fs::file_type::directory) return false;
  if (st.type() != fs::file_type::not_found)
    return std::unexpected(refused("the hub cache holds a link or file where a folder belongs: " + at.filename().string()));
  if (::mkdir(at.c_str(), kSharedFolderMode) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(write_failed("create folder failed: " + fsx::os_error(errno)));
  }
  return true;
}

std::string random_suffix() {
  auto bytes = crypto::random_bytes(6);
  return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

void sweep_dead_temporaries(const fs::path& repo_folder) {
  std::error_code ec;
  if (fs::symlink_status(repo_folder, ec).type() != fs::file_type::directory) return;
  const fs::path blobs = repo_folder / "blobs";
  if (fs::symlink_status(blobs, ec).type() != fs::file_type::directory) return;
  fs::directory_iterator it(blobs, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().ends_with(kTempSuffix)) remove_if_abandoned(it->path());
  }
}

TempBlob& TempBlob::operator=(TempBlob&& o) noexcept {
  if (this != &o) {
    this->~TempBlob();
    path_ = std::move(o.path_);
    fd_ = o.fd_;
    o.path_.clear();
    o.fd_ = -1;
  }
  return *this;
}

TempBlob::~TempBlob() {
  // Unlinked while still locked: no other download can take it over half
  // written.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  path_.clear();
  fd_ = -1;
}

std::expected<CacheWrite, HubFailure> CacheWrite::open(const fs::path& hub_dir, const std::string& folder_name,
                                                       const std::string& commit) {
  if (auto ok = fsx::create_dirs(hub_dir, kSharedFolderMode); !ok) return std::unexpected(write_failed("create folder failed: " + ok.error()));
  CacheWrite w;
  w.folder_ = hub_dir / folder_name;
  w.commit_ = commit;
  // The repository's folder is made (or found) and share-locked before
  // anything is made inside it. A download rolling back removes it only
  // under an exclusive lock; a folder removed between our mkdir and our
  // lock is no longer at its name, so it is made again.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 8) return std::unexpected(write_failed("create folder failed: the repository's folder keeps vanishing"));
    ZV_TRY(made, make_folder(w.folder_));
    int fd = ::open(w.folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(write_failed("create folder failed: " + fsx::os_error(errno)));
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_SH);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(write_failed("lock failed: " + fsx::os_error(err)));
    }
    if (!same_file(fd, w.folder_)) {
      ::close(fd);
      continue;
    }
    w.folder_fd_ = fd;
    if (made) w.created_folders_.push_back(w.folder_);
    break;
  }
  for (const auto& dir : {w.folder_ / "blobs", w.folder_ / "snapshots", w.folder_ / "refs"}) {
    ZV_TRY(made, make_folder(dir));
    if (made) w.created_folders_.push_back(dir);
  }
  sweep_dead_temporaries(w.folder_);
  return w;
}

CacheWrite::CacheWrite(CacheWrite&& o) noexcept
    : folder_(std::move(o.folder_)),
      commit_(std::move(o.commit_)),
      files_(std::move(o.files_)),
      created_folders_(std::move(o.created_folders_)),
      created_blobs_(std::move(o.created_blobs_)),
      created_links_(std::move(o.created_links_)),
      folder_fd_(o.folder_fd_),
      installed_(o.installed_),
      active_(o.active_) {
  o.active_ = false;
  o.folder_fd_ = -1;
}

CacheWrite::~CacheWrite() {
  if (active_ && !installed_) roll_back();
  leave();
}

void CacheWrite::leave() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
}

void CacheWrite::roll_back() {
  // Another download of the repository still runs (here or in another
  // process) while the exclusive lock is refused: what this one made may be
  // what that one builds on, so all of it stays. A complete blob or an
  // empty folder left behind is harmless; the last one out tidies up.
  if (folder_fd_ < 0 || ::flock(folder_fd_, LOCK_EX | LOCK_NB) != 0) return;
  std::error_code ec;
  for (auto it = created_links_.rbegin(); it != created_links_.rend(); ++it) fs::remove(*it, ec);
  for (const auto& blob : created_blobs_) fs::remove(blob, ec);
  // Only folders this write created, and only when nothing else came into
  // them meanwhile (remove leaves a folder that is not empty).
  for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it) fs::remove(*it, ec);
}

std::expected<TempBlob, HubFailure> CacheWrite::begin_blob(const std::string& etag) {
  TempBlob temp;
  const fs::path path = folder_ / "blobs" / (etag + std::string(kTempSuffix));
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
      ::unlink(path.c_str());
      continue;
    }
    if (fd < 0) return std::unexpected(write_failed("write failed: " + fsx::os_error(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) {
        return std::unexpected(
            HubFailure{HubFailure::Kind::Refused, "another download of the same file is running", kDownloadInProgress});
      }
      return std::unexpected(write_failed("lock failed: " + fsx::os_error(err)));
    }
    // A sweep may have removed the name between our open and our lock.
    if (!same_file(fd, path)) {
      ::close(fd);
      continue;
    }
    // What a dead download left is removed rather than emptied: on ext4 a
    // file truncated to nothing is flushed to disk when it is closed, which
    // would stall the end of every large download for a second or more.
    if (struct stat st {}; ::fstat(fd, &st) != 0 || st.st_size != 0) {
      ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    temp.path_ = path;
    temp.fd_ = fd;
    return temp;
  }
  return std::unexpected(write_failed("cannot create a temporary file in the hub cache"));
}

std::expected<void, HubFailure> CacheWrite::finish_blob(TempBlob& temp, const std::string& etag) {
  const fs::path blob = folder_ / "blobs" / etag;
  std::error_code ec;
  bool existed = fs::symlink_status(blob, ec).type() == fs::file_type::regular;
  if (::rename(temp.path_.c_str(), blob.c_str()) != 0)
    return std::unexpected(write_failed("rename failed: " + fsx::os_error(errno)));
  temp.path_.clear();
  if (!existed) created_blobs_.push_back(blob);
  int fd = temp.fd_;
  temp.fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(write_failed("write failed: " + fsx::os_error(errno)));
  return {};
}

void CacheWrite::add_file(const std::string& file, const std::string& etag) { files_.emplace_back(file, etag); }

std::expected<void, HubFailure> CacheWrite::install() {
  const fs::path snapshot = folder_ / "snapshots" / commit_;
  ZV_TRY(made, make_folder(snapshot));
  if (made) created_folders_.push_back(snapshot);
  for (const auto& [file, etag] : files_) {
    const fs::path link = (snapshot / fs::path(file)).lexically_normal();
    const fs::path rel = link.lexically_relative(snapshot);
    if (rel.empty() || *rel.begin() == "..") return std::unexpected(refused("a file name leads outside the repository"));
    fs::path at = snapshot;
    for (const auto& part : rel.parent_path()) {
      at /= part;
      ZV_TRY(sub, make_folder(at));
      if (sub) created_folders_.push_back(at);
    }
    std::string target;
    for (auto it = rel.begin(); it != rel.end(); ++it) target += "../";
    target += "../blobs/" + etag;
    // A temporary link renamed over an older entry replaces it in one step.
    const fs::path tmp_link = link.parent_path() / ("." + link.filename().string() + "." + random_suffix() + ".tmp");
    std::error_code ec;
    bool existed = fs::symlink_status(link, ec).type() != fs::file_type::not_found;
    fs::create_symlink(target, tmp_link, ec);
    if (!ec) fs::rename(tmp_link, link, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(tmp_link, ignored);
      return std::unexpected(write_failed("link failed: " + ec.message()));
    }
    if (!existed) created_links_.push_back(link);
  }
  // The ref comes last: a reader that follows it finds every file.
  if (auto ok = fsx::atomic_write(folder_ / "refs" / "main", commit_); !ok)
    return std::unexpected(write_failed("write failed: " + ok.error()));
  installed_ = true;
  return {};
}

}  // namespace zv::services::model_acquisition
