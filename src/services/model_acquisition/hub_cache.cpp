/*
 * Finds the hub cache directory from the environment, lists the repositories in it and deletes one
 * on request. Listing and deleting share the mapping between a repository id and its folder name,
 * and both resolve the directory afresh on each call. A listing also clears abandoned temporaries
 * from the folders it passes. A deletion checks the ids before it builds a path, and seals its
 * audit event only once the folder is gone.
 */
#include "services/model_acquisition/hub_cache.h"

#include <cstdlib>

#include "base/fs_util.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "services/model_acquisition/audit.h"
#include "services/model_acquisition/hub_cache_write.h"
#include "services/model_acquisition/validators.h"

namespace zv::services::model_acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "models--";

// A variable counts as set when it exists and holds valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::expected<fs::path, HfCacheError> resolve_hub_dir() {
  // HF_HOME=/data gives /data/hub; without it, HOME=/home/u gives /home/u/.cache/huggingface/hub.
  if (auto home = env_text("HF_HOME")) return fs::path(*home) / "hub";
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (auto dir = env_text(name)) return fs::path(*dir) / ".cache" / "huggingface" / "hub";
  }
  return std::unexpected(
      coded("hf_home_unresolvable", "HF_HOME not set and home directory cannot be determined"));
}

// "owner/name" becomes "models--owner--name".
std::string repo_id_to_folder_name(std::string_view repo_id) {
  std::string out(kPrefix);
  for (char c : repo_id) {
    if (c == '/') out += "--";
    else out.push_back(c);
  }
  return out;
}

std::optional<std::string> folder_name_to_repo_id(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  size_t sep = rest.find("--");
  // A name with a single part, such as "models--gpt2", has no owner to split off and yields
  // nothing, so the listing leaves it out.
  if (sep == std::string_view::npos) return std::nullopt;
  std::string out(rest.substr(0, sep));
  out += '/';
  std::string_view tail = rest.substr(sep + 2);
  // Later separators turn into slashes as well: "models--a--b--c" gives "a/b/c". A single dash is
  // kept.
  for (size_t i = 0; i < tail.size();) {
    if (tail.substr(i, 2) == "--") {
      out += '/';
      i += 2;
    } else {
      out += tail[i++];
    }
  }
  return out;
}

bool has_snapshot(const fs::path& repo_folder) {
  std::error_code ec;
  fs::directory_iterator it(repo_folder / "snapshots", ec);
  // One entry of any kind is enough; a missing or unreadable snapshots folder counts as none.
  return !ec && it != fs::directory_iterator();
}

std::expected<std::vector<std::string>, HfCacheError> scan_hub_cache() {
  ZV_TRY(hub, resolve_hub_dir());
  std::error_code ec;
  (void)fs::status(hub, ec);
  // A hub directory that is missing or can't be examined is an empty cache, not an error; one that
  // exists but can't be opened answers "io" below.
  if (ec || !fs::exists(hub, ec)) return std::vector<std::string>{};
  fs::directory_iterator it(hub, ec);
  if (ec) return std::unexpected(coded("io", "read_dir failed: " + ec.message()));
  std::vector<std::string> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway ends the listing, and what was gathered so far is still returned as a
    // success.
    if (ec) break;
    std::string name = utf8::decode_lossy(it->path().filename().string());
    if (!name.starts_with(kPrefix)) continue;
    std::error_code dir_ec;
    if (!fs::is_directory(it->path(), dir_ec)) continue;
    // Temporaries whose writers died are of no use to anyone.
    sweep_dead_temporaries(it->path());
    // The sweep comes before this test, so folders whose download never reached a snapshot are
    // swept too.
    if (!has_snapshot(it->path())) continue;
    if (auto id = folder_name_to_repo_id(name)) out.push_back(std::move(*id));
  }
  return out;
}

std::expected<void, HfCacheError> delete_hub_model(AppHandle& app, const HfDeleteModelRequest& request) {
  if (!safe_model_id(request.model_id))
    return std::unexpected(coded("invalid_input", "invalid model_id: " + quoted_part(request.model_id)));
  // The trimmed id serves for the path and the seal, while error messages quote the id as it was
  // sent. Text that isn't valid UTF-8 is left untrimmed.
  std::string repo = utf8::is_valid(request.hf_repo_id) ? std::string(utf8::trim_whitespace(request.hf_repo_id))
                                                         : request.hf_repo_id;
  // A NUL would cut the path short where the operating system reads it.
  if (repo.empty() || repo.find("..") != std::string::npos || repo.find('\\') != std::string::npos ||
      repo.find('/') == std::string::npos || repo.find('\0') != std::string::npos)
    return std::unexpected(coded("invalid_input", "invalid hf_repo_id: " + quoted_part(request.hf_repo_id)));
  auto hub = resolve_hub_dir();
  if (!hub) return std::unexpected(coded("hf_home_unresolvable", "cannot resolve HF_HOME"));

  // Every '/' of the id becomes "--", so the target is a direct child of the
  // hub directory.
  fs::path target = *hub / repo_id_to_folder_name(repo);
  std::error_code ec;
  // This status follows links, so a link to nothing answers not_found. The next one looks at the
  // entry itself, which decides how it is removed.
  if (!fs::exists(fs::status(target, ec))) return std::unexpected(HfCacheError{"not_found", std::nullopt});
  auto kind = fs::symlink_status(target, ec);
  if (ec) return std::unexpected(coded("io", "remove_dir_all failed: " + ec.message()));
  if (fs::is_symlink(kind)) {
    // The link goes, never what it points to.
    fs::remove(target, ec);
  } else if (!fs::is_directory(kind)) {
    // A plain file under the repository's name is left in place and reported as an "io" error.
    ec = std::make_error_code(std::errc::not_a_directory);
  } else {
    fs::remove_all(target, ec);
  }
  if (ec) return std::unexpected(coded("io", "remove_dir_all failed: " + ec.message()));

  // Reached only after a complete removal: one that fails partway returns above and leaves no
  // audit event, even if some files are already gone.
  Json seal = Json::object();
  seal["displayName"] = request.display_name;
  seal["hfRepo"] = repo;
  seal["modelId"] = request.model_id;
  seal["timestampMs"] = now_ms();
  seal_runtime_event(app, "model_hf_deleted", payload_text(seal), "medium", true);
  return {};
}

}  // namespace zv::services::model_acquisition
