/*
 * Carries out one model pull and keeps the record of it. hf_pull_model registers the pull, seals
 * its start, runs stream_hf_pull and seals the end that fits the outcome. stream_hf_pull lists the
 * repository, picks the wanted files, checks their names and total size, and only then opens the
 * cache. The files are fetched one after another against a shrinking byte bound and become visible
 * together at install(). Failures of the client are translated into coded errors on the way out.
 */
#include "services/model_acquisition/hub_pull.h"

#include <algorithm>
#include <chrono>

#include "base/quoted.h"
#include "base/utf8.h"
#include "services/ai_runtime/storage.h"
#include "services/model_acquisition/audit.h"
#include "services/model_acquisition/hub_cache.h"
#include "services/model_acquisition/hub_cache_write.h"
#include "services/model_acquisition/hub_paths.h"
#include "services/model_acquisition/lower.h"
#include "services/model_acquisition/validators.h"

namespace zv::services::model_acquisition {

namespace {

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

// Progress reaches the interface at most this often per download; the
// opening event and the download's very last event always go out.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// One pace is shared by all files of a pull, so a run of small files does not send a burst of
// events.
class ProgressPace {
 public:
  bool due() {
    auto now = std::chrono::steady_clock::now();
    // A refused call leaves last_ alone and so does not push the next event back: if one goes out
    // at 0 ms, a call at 30 ms is held and one at 60 ms goes out.
    if (now - last_ < kProgressInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point last_{};
};

// The progress of one file, reported as the client calls it.
class FileProgress : public DownloadProgress {
 public:
  // The app, the pace and the model id are held by reference and must outlive this object; the
  // file name is its own copy.
  FileProgress(AppHandle& app, ProgressPace& pace, const std::string& model_id, std::string file, uint32_t index,
               uint32_t count)
      : app_(app), pace_(pace), model_id_(model_id), file_(std::move(file)), index_(index), count_(count) {}

  void init(uint64_t size, const std::string& name) override {
    total_ = size;
    done_ = 0;
    file_ = name;
    paced();
  }
  void update(uint64_t bytes) override {
    done_ += bytes;
    paced();
  }
  void finish() override {
    done_ = total_;
    // The last file's end is the download's last word.
    if (index_ == count_) emit();
    else paced();
  }
  // What was held back goes out once its turn comes, even when the
  // transfer has gone quiet meanwhile.
  void tick() override {
    if (held_back_) paced();
  }

 private:
  void paced() {
    // An early event is not queued, only flagged. The next update or tick that is due sends the
    // numbers of that moment, so no backlog builds up.
    held_back_ = !pace_.due();
    if (!held_back_) emit();
  }

  void emit() {
    Json event = Json::object();
    event["modelId"] = model_id_;
    event["fileIndex"] = index_;
    event["fileCount"] = count_;
    event["fileName"] = file_;
    // A total of zero reports null instead of dividing by it. Otherwise the percentage is rounded
    // down, so 1 of 3 bytes gives 33.
    event["percent"] = total_ == 0 ? Json(nullptr) : Json(std::min<uint64_t>(done_ * 100 / total_, 100));
    event["bytesDone"] = done_;
    event["bytesTotal"] = total_;
    (void)app_.emit(kHfPullProgressEvent, event);
  }

  AppHandle& app_;
  ProgressPace& pace_;
  const std::string& model_id_;
  std::string file_;
  uint32_t index_;
  uint32_t count_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  bool held_back_ = false;
};

// Refused keeps the code it was given and Transport is "network" whatever its text says. Only
// Status and Write are judged by their words, so "404 Not Found" ends as hf_repo_not_found.
HfPullError from_failure(const HubFailure& f) {
  switch (f.kind) {
    case HubFailure::Kind::Cancelled:
      return cancelled_error();
    case HubFailure::Kind::Refused:
      return coded(f.code, f.text);
    case HubFailure::Kind::Transport:
      return coded("network", f.text);
    case HubFailure::Kind::Status:
    case HubFailure::Kind::Write:
      break;
  }
  return map_api_error(f.text);
}

}  // namespace

bool should_download(std::string_view path, bool repo_has_safetensors) {
  std::string p = lower_for_match(path);
  // The path is compared as a whole: "merges.txt" and names starting with "license" are skipped
  // only at the top of the repository, while ".md" files are skipped in any folder.
  if (p == ".gitattributes" || p.ends_with(".md") || p.starts_with("license") || p == "merges.txt") return false;
  if (repo_has_safetensors && contains(p, "pytorch_model")) return false;
  return true;
}

// A plain search in which the first match wins, so the order of the tests counts: a text holding
// both 401 and 404 is hf_auth_failed. What matches nothing is "network".
HfPullError map_api_error(std::string_view text) {
  std::string msg(text);
  if (contains(text, "401") || contains(text, "Unauthorized")) return coded("hf_auth_failed", msg);
  if (contains(text, "403") || contains(text, "Forbidden")) return coded("hf_gated_not_accepted", msg);
  if (contains(text, "404") || contains(text, "Not Found")) return coded("hf_repo_not_found", msg);
  if (contains(text, "No space left") || contains(text, "disk")) return coded("disk_full", msg);
  return coded("network", msg);
}

// Allows four times the estimate plus 1 GiB, or the free space if that is less. An estimate of 2
// GiB gives 9 GiB: with 20 GiB free the bound is 9 GiB and `disk` is false, with 5 GiB free it is
// 5 GiB and `disk` is true.
DownloadBound download_bound(uint64_t estimate, uint64_t free_space) {
  constexpr uint64_t kMargin = uint64_t(1) << 30;
  // Without an estimate only the disk limits the download. The second test keeps the
  // multiplication below from wrapping around to a small bound.
  if (estimate == 0 || estimate > (UINT64_MAX - kMargin) / 4) return {free_space, true};
  const uint64_t estimated = estimate * 4 + kMargin;
  if (free_space < estimated) return {free_space, true};
  return {estimated, false};
}

uint64_t cache_free_space(const std::filesystem::path& hub_dir) {
  // A cache named relative to the working folder is measured there.
  std::error_code ec;
  const std::filesystem::path at = hub_dir.is_absolute() ? hub_dir : std::filesystem::current_path(ec) / hub_dir;
  auto free = ai_runtime::free_space_nearest(at.string());
  // Free space that cannot be read counts as none, so the bound becomes 0 and a listing with any
  // known bytes is refused as disk_full.
  return free ? free->bytes : 0;
}

std::expected<void, HfPullError> stream_hf_pull(AppHandle& app, const std::string& model_id,
                                                const std::string& repo_id, const std::string& token,
                                                CancelSignal& cancel, uint64_t estimate) {
  auto config = hub_config_from_env(token.empty() ? std::nullopt : std::optional<std::string>(token));
  if (!config) return std::unexpected(coded("network", "api build: " + config.error()));
  // The id becomes part of URLs and of the cache folder's name, so it is settled before the client
  // is built.
  if (!is_valid_repo_id(repo_id))
    return std::unexpected(coded("hf_repo_not_found", "invalid repository id: " + quoted_part(repo_id)));
  HubClient client(std::move(*config), &cancel);

  auto info = client.repo_info(repo_id);
  if (!info) return std::unexpected(from_failure(info.error()));
  // Looked up over the whole list first, because a pytorch_model file may come before the
  // safetensors file that makes it unwanted.
  bool has_safetensors = std::any_of(info->files.begin(), info->files.end(), [](const std::string& f) {
    return lower_for_match(f).ends_with(".safetensors");
  });
  std::vector<std::string> kept;
  uint64_t listed_bytes = 0;
  for (size_t i = 0; i < info->files.size(); ++i) {
    if (!should_download(info->files[i], has_safetensors)) continue;
    kept.push_back(info->files[i]);
    // The sum stays at the largest value instead of wrapping to a small one that would pass the
    // bound. A file without a listed size adds nothing here and meets the bound in fetch.
    if (auto size = info->sizes[i]) listed_bytes = *size > UINT64_MAX - listed_bytes ? UINT64_MAX : listed_bytes + *size;
  }
  // Every name becomes a path below the repository's folder: all are checked
  // before anything is written.
  for (const auto& f : kept) {
    if (!is_safe_repo_file(f))
      return std::unexpected(coded("network", "unsafe file name in the repository: " + quoted_part(f)));
  }
  const DownloadBound bound = download_bound(estimate, cache_free_space(client.config().cache_dir));
  if (listed_bytes > bound.bytes) {
    const std::string listed = "the repository's files add up to " + std::to_string(listed_bytes) + " bytes, ";
    if (bound.disk) {
      return std::unexpected(
          coded("disk_full", listed + "more than the " + std::to_string(bound.bytes) + " bytes free on the cache's disk"));
    }
    return std::unexpected(coded("network", listed + "far above the estimated " + std::to_string(estimate) +
                                                " bytes (at most " + std::to_string(bound.bytes) + " are fetched)"));
  }
  // The cast loses nothing, as repo_info refuses a listing of more than 10000 files.
  const auto count = static_cast<uint32_t>(kept.size());
  Json opening = Json::object();
  opening["modelId"] = model_id;
  opening["fileIndex"] = 0;
  opening["fileCount"] = count;
  opening["fileName"] = "";
  opening["percent"] = nullptr;
  opening["bytesDone"] = 0;
  opening["bytesTotal"] = 0;
  (void)app.emit(kHfPullProgressEvent, opening);

  // When no file is wanted the pull succeeds without creating anything in the cache.
  if (count == 0) return {};

  // Nothing becomes visible in the cache before every file is complete and
  // checked; leaving early takes back what this download wrote.
  auto write = CacheWrite::open(client.config().cache_dir, repo_id_to_folder_name(repo_id), info->sha);
  if (!write) return std::unexpected(from_failure(write.error()));
  ProgressPace pace;
  DownloadBound left = bound;
  for (uint32_t i = 0; i < count; ++i) {
    // A return from inside this loop destroys `write` before install(), which takes back the blobs
    // of the files already fetched.
    if (cancel.cancelled()) return std::unexpected(cancelled_error());
    FileProgress progress(app, pace, model_id, kept[i], i + 1, count);
    // Each file is asked for at the listed commit, not at main, so a push during the pull cannot
    // mix two states.
    auto stored = client.fetch(*write, repo_id, info->sha, kept[i], progress, left);
    if (!stored) return std::unexpected(from_failure(stored.error()));
    // This cannot wrap, since fetch refuses a file larger than left.bytes. With a bound of 100, a
    // file of 60 leaves 40, and a following one of 50 is refused.
    left.bytes -= *stored;
  }
  // The last look at the signal: a cancel that comes after this no longer keeps the files from
  // being installed.
  if (cancel.cancelled()) return std::unexpected(cancelled_error());
  if (auto ok = write->install(); !ok) return std::unexpected(from_failure(ok.error()));
  return {};
}

std::expected<void, HfPullError> hf_pull_model(AppHandle& app, HfPullCancelRegistry& registry,
                                               const HfPullModelRequest& request) {
  if (!safe_model_id(request.model_id))
    return std::unexpected(coded("unknown", "invalid model_id: " + quoted_part(request.model_id)));
  const std::string& model_id = request.model_id;
  // A second pull of the model is refused before its start is sealed: the
  // record would state a pull that never ran.
  auto handle = std::make_shared<CancelSignal>();
  if (!registry.register_download(model_id, handle)) return std::unexpected(coded("unknown", kDuplicateHfPull));

  Json started = Json::object();
  started["displayName"] = request.display_name;
  started["estimatedSizeBytes"] = request.estimated_size_bytes;
  started["hfRepo"] = request.hf_repo_id;
  // Only whether a token was given is recorded, not the token.
  started["hfTokenProvided"] = !request.hf_token.empty();
  started["licenseAccepted"] = request.license_accepted;
  started["licenseFamily"] = request.license_family;
  started["modelId"] = model_id;
  started["timestampMs"] = now_ms();
  // A download's run in the chain, one per model at a time as the registry
  // keeps it. Should the shutdown come first, its end is its stop there,
  // recorded as a cancel is.
  const std::string key = "model_hf_pull:" + model_id;
  // The callback holds its own copy of the model id and reads the clock when it is called, so the
  // record carries the time of the stop and not of the start.
  auto at_shutdown = [model_id]() -> StoppedAtShutdown {
    Json seal = Json::object();
    seal["modelId"] = model_id;
    seal["reason"] = kStoppedAtShutdown;
    seal["timestampMs"] = now_ms();
    return {"model_hf_pull_cancelled", std::move(seal), "low", false};
  };
  if (auto sealed = seal_run_start_ahead(app, key, {"model_hf_pull_started", payload_text(started), "medium"},
                                         std::move(at_shutdown));
      !sealed) {
    // Needed on this early return too, or the entry would stay and later pulls of the model would
    // be refused as duplicates.
    registry.unregister(model_id, handle.get());
    return std::unexpected(sealed.error());
  }

  auto outcome =
      stream_hf_pull(app, model_id, request.hf_repo_id, request.hf_token, *handle, request.estimated_size_bytes);
  // A stop that came while the download was failing anyway still reads as
  // the user's cancel; one that came after success changes nothing.
  if (!outcome && handle->cancelled()) outcome = std::unexpected(cancelled_error());
  registry.unregister(model_id, handle.get());

  Json seal = Json::object();
  // The end is sealed under the same key as the start, as completed, cancelled or failed. The
  // cancelled case is told by the error's code, which the override above has already settled.
  if (outcome) {
    seal["displayName"] = request.display_name;
    seal["hfRepo"] = request.hf_repo_id;
    seal["modelId"] = model_id;
    seal["timestampMs"] = now_ms();
    seal_run_end(app, key, {"model_hf_pull_completed", payload_text(seal), "medium", true});
  } else if (outcome.error().code == "cancelled") {
    seal["modelId"] = model_id;
    seal["timestampMs"] = now_ms();
    seal_run_end(app, key, {"model_hf_pull_cancelled", payload_text(seal), "low", false});
  } else {
    seal["displayName"] = request.display_name;
    seal["errorVariant"] = to_payload_string(outcome.error());
    seal["modelId"] = model_id;
    seal["timestampMs"] = now_ms();
    seal_run_end(app, key, {"model_hf_pull_failed", payload_text(seal), "medium", false});
  }
  return outcome;
}

}  // namespace zv::services::model_acquisition
