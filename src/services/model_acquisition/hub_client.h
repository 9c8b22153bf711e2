#pragma once
// Our client of the model hub: the repository's file list and one file at a
// time into the shared hub cache layout (blobs/<etag>, relative links under
// snapshots/<commit>, refs/main, written through CacheWrite), so other tools
// that read that cache find what we download and we find theirs.
//
// Safety: the request's token goes only to the configured hub origin (never
// to a host a redirect names), redirects go to https only (or to http when the
// hub itself is configured as http), every name the hub sends is checked
// before it becomes a path, and a file lands under its blob name only after
// its size (and, for SHA-256 etags, its digest) matched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_signal.h"

namespace zv::http {
class HttpSession;
}

namespace zv::services::model_acquisition {

class CacheWrite;

inline constexpr const char* kDefaultHubEndpoint = "https://huggingface.co";

struct HubConfig {
  std::string endpoint;             // scheme://host[:port][/prefix], no trailing '/'
  std::filesystem::path cache_dir;  // the hub directory
  std::optional<std::string> token;
};

// HF_ENDPOINT (else the public hub) and the hub directory of the hub cache;
// the token is the caller's alone, never one stored on the machine. The error
// text says what could not be set up.
std::expected<HubConfig, std::string> hub_config_from_env(std::optional<std::string> token);

// Why a hub call failed. `Status` and `Write` texts are classified by their
// words ("404 Not Found", "No space left on device"); `Transport` is a network
// failure whatever its text; `Refused` carries its own code.
struct HubFailure {
  enum class Kind { Status, Write, Transport, Refused, Cancelled } kind;
  std::string text;
  std::string code;  // Refused only
};

struct RepoInfo {
  std::string sha;
  std::vector<std::string> files;  // rfilename, in the hub's order
  // Each file's size as the listing gives it (nullopt where it gives none).
  std::vector<std::optional<uint64_t>> sizes;
};

// A listing longer than this is no model repository's: it is refused before
// anything is fetched.
inline constexpr size_t kMaxRepoFiles = 10000;

class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  virtual void init(uint64_t size, const std::string& name) = 0;
  virtual void update(uint64_t bytes) = 0;
  virtual void finish() = 0;
  // Now and then while the file is received, also when nothing arrives.
  virtual void tick() {}
};

// The code of a download refused because another download of the same file
// (by this program under another model id, or by another program) is running.
inline constexpr const char* kDownloadInProgress = "download_in_progress";

// What is left for a download to fetch: `bytes`, which is either what the
// cache's disk has free (`disk`; a file beyond it is refused as
// "disk_full") or what is left of the request's estimate (refused as
// "network").
struct DownloadBound {
  uint64_t bytes = UINT64_MAX;
  bool disk = false;
  bool operator==(const DownloadBound&) const = default;
};

// One client per download: its requests share kept-alive connections.
class HubClient {
 public:
  HubClient(HubConfig config, CancelSignal* cancel);
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  const HubConfig& config() const { return config_; }

  // The repository's commit at main and its files with their sizes. `repo_id`
  // must be valid. A listing of more than kMaxRepoFiles files is refused.
  std::expected<RepoInfo, HubFailure> repo_info(const std::string& repo_id);

  // Fetches one file at `commit` into `write`'s blobs and adds it to what
  // `write` installs; answers its size. `file` must be safe. A file the hub
  // announces as larger than `left` is refused before its body is read.
  std::expected<uint64_t, HubFailure> fetch(CacheWrite& write, const std::string& repo_id, const std::string& commit,
                                            const std::string& file, DownloadProgress& progress,
                                            DownloadBound left = {});

  // The repository's folder in the cache.
  std::filesystem::path repo_folder(const std::string& repo_id) const;

 private:
  HubConfig config_;
  CancelSignal* cancel_;
  std::unique_ptr<http::HttpSession> session_;
};

}  // namespace zv::services::model_acquisition
