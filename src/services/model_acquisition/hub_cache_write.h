#pragma once
// Writing one download into a repository's folder of the hub cache so that
// it is there whole or not at all. Blobs are fetched first, each into a
// temporary named after its etag (a later download of the same blob finds
// and reuses it); only install() makes them visible, linking every file into
// snapshots/<commit>/ and writing refs/main last. A write that is dropped
// before install() succeeded takes back what it created and nothing that was
// there before.
//
// Downloads of one repository may run at once, in this process or in
// others: each holds a shared lock on the repository's folder for as long
// as it runs, and one that ends without installing takes its things back
// only when it can take that lock exclusively, so nothing another running
// download created or relies on (a folder, a blob, a link) ever goes.
//
// Every folder on the way (models--*, blobs, snapshots, refs, the snapshot
// and the folders inside it) must be a real folder: a link planted there is
// refused rather than followed.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "services/model_acquisition/hub_client.h"

namespace zv::services::model_acquisition {

// Removes `blobs/*.incomplete` of a repository's folder that no running
// download holds (their writers died); a running one keeps its file locked.
void sweep_dead_temporaries(const std::filesystem::path& repo_folder);

// A blob being received: an exclusively locked, empty file in blobs/.
class TempBlob {
 public:
  TempBlob() = default;
  TempBlob(TempBlob&& o) noexcept { *this = std::move(o); }
  TempBlob& operator=(TempBlob&& o) noexcept;
  ~TempBlob();
  int fd() const { return fd_; }

 private:
  friend class CacheWrite;
  std::filesystem::path path_;
  int fd_ = -1;
};

class CacheWrite {
 public:
  // Opens (creating what is missing) the repository's folder `folder_name`
  // below `hub_dir` for a download of `commit`, and removes temporaries
  // that dead processes left there.
  static std::expected<CacheWrite, HubFailure> open(const std::filesystem::path& hub_dir, const std::string& folder_name,
                                                    const std::string& commit);
  CacheWrite(CacheWrite&&) noexcept;
  CacheWrite& operator=(CacheWrite&&) = delete;
  ~CacheWrite();

  const std::filesystem::path& folder() const { return folder_; }

  // The temporary for blob `etag`, new and empty; refused (code
  // kDownloadInProgress) while another download of the same blob is running.
  std::expected<TempBlob, HubFailure> begin_blob(const std::string& etag);
  // The complete, checked temporary takes the blob's name.
  std::expected<void, HubFailure> finish_blob(TempBlob& temp, const std::string& etag);

  // `file` (a checked path inside the repository) is to point at blob `etag`.
  void add_file(const std::string& file, const std::string& etag);

  // Links every added file into the snapshot, then writes refs/main.
  std::expected<void, HubFailure> install();

 private:
  CacheWrite() = default;
  void roll_back();
  // Releases the folder's lock.
  void leave();

  std::filesystem::path folder_;
  std::string commit_;
  std::vector<std::pair<std::string, std::string>> files_;  // path, etag
  std::vector<std::filesystem::path> created_folders_;       // in creation order
  std::vector<std::filesystem::path> created_blobs_;
  std::vector<std::filesystem::path> created_links_;
  int folder_fd_ = -1;  // the repository's folder, share-locked while open
  bool installed_ = false;
  bool active_ = true;
};

}  // namespace zv::services::model_acquisition
