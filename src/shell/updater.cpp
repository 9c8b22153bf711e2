#include "shell/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "base/fs_util.h"
#include "base/http_exchange.h"
#include "base/json_read.h"
#include "base/quoted.h"
#include "base/stale_temps.h"
#include "base/utf8.h"
#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/capability.h"
#include "shell/minisign.h"
#include "shell/plugin.h"

namespace zv::shell {

namespace updater {

namespace {

std::optional<std::string> optional_text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

constexpr std::size_t kManifestLimit = 1 << 20;
constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutMs = 15000;
constexpr long kStallTimeoutS = 60;

// The body as it arrives, held to `max_bytes` and handed to the sink; the
// progress hears of its start (with the announced size) and of every chunk.
struct Download {
  std::size_t max_bytes;
  const BodySink& sink;
  const FetchProgress& progress;
  long status = 0;
  std::optional<std::uint64_t> announced;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  std::optional<std::string> sink_failure;

  // An answer announced as larger than the limit is refused from its head,
  // before any of its body is read.
  bool head(const http::HttpHead& h) {
    status = h.status;
    // Any other answer is a failure, whatever it carries: its body, of any
    // length, is not read, let alone kept.
    if (h.status != 200) return false;
    announced = h.content_length();
    if (announced && *announced > max_bytes) {
      too_large = true;
      return false;
    }
    return true;
  }

  bool take(std::string_view chunk) {
    if (!started) {
      started = true;
      if (progress.started) progress.started(announced);
    }
    if (received + chunk.size() > max_bytes) {
      too_large = true;
      return false;
    }
    if (auto kept = sink(chunk); !kept) {
      sink_failure = kept.error();
      return false;
    }
    received += chunk.size();
    if (progress.chunk) progress.chunk(chunk.size());
    return true;
  }
};

http::HttpRequest updater_request(const std::string& url) {
  http::HttpRequest request;
  request.url = url;
  request.headers = {"User-Agent: zarn-vantor-updater"};
  request.https_only = true;
  // The request carries no credentials, so a redirect may lead anywhere over https.
  request.max_redirects = kMaxRedirects;
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.stall_timeout_s = kStallTimeoutS;
  return request;
}

std::unexpected<std::string> fetch_failure(std::string_view what, const std::string& why) {
  return fail("network error while fetching " + std::string(what) + ": " + why);
}

constexpr std::string_view kReleaseWhat = "the update";

// A release is read back in pieces of this size, for its check and its install.
constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

Result<ReleaseFile> ReleaseFile::create() {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && env[0] == '/' ? env : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: the file is made in a folder of
    // our own and its name taken away at once.
    std::string folder = dir + "/zarn-vantor-update-XXXXXX";
    if (!::mkdtemp(folder.data())) return fail("cannot make a temporary file for the update: " + fsx::os_error(errno));
    const std::string path = folder + "/release";
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = errno;
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    errno = err;
  }
  if (fd < 0) return fail("cannot make a temporary file for the update: " + fsx::os_error(errno));
  return ReleaseFile(fd);
}

ReleaseFile::ReleaseFile(ReleaseFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReleaseFile& ReleaseFile::operator=(ReleaseFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReleaseFile::~ReleaseFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ReleaseFile::append(std::string_view chunk) {
  ZV_TRY(fsx::write_all(fd_, chunk));
  size_ += chunk.size();
  return {};
}

Status ReleaseFile::read(const std::function<Status(std::string_view)>& piece) const {
  std::string buffer(kReadChunk, '\0');
  std::uint64_t at = 0;
  while (at < size_) {
    ssize_t n = ::pread(fd_, buffer.data(), std::min<std::uint64_t>(buffer.size(), size_ - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the downloaded update: " + fsx::os_error(errno));
    if (n == 0) return fail("cannot read the downloaded update: it is shorter than received");
    ZV_TRY(piece(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::optional<Release>> newer_release(const Json& manifest, std::string_view current_version) {
  if (!manifest.is_object()) return fail("update manifest is not a JSON object");
  auto version = optional_text(manifest, "version");
  if (!version) return fail("update manifest lacks a version");
  // A leading "v" is common in release tags.
  std::string_view v = *version;
  if (v.starts_with('v')) v.remove_prefix(1);
  auto remote = parse_semver(v);
  if (!remote) return fail("update manifest version is not a semantic version: " + quoted_part(*version));
  auto current = parse_semver(current_version);
  if (!current) return fail("current version is not a semantic version");
  if (compare_semver(*remote, *current) <= 0) return std::optional<Release>();

  const Json platforms = manifest.value("platforms", Json::object());
  auto it = platforms.is_object() ? platforms.find(std::string(kTarget)) : platforms.end();
  if (it == platforms.end() || !it->is_object()) {
    return fail("update manifest has no release for platform " + std::string(kTarget));
  }
  Release r;
  r.version = std::string(v);
  r.notes = optional_text(manifest, "notes");
  r.pub_date = optional_text(manifest, "pub_date");
  // Read as optional text: an entry of another type is a manifest fault to
  // answer, never an exception in the check's task.
  r.url = optional_text(*it, "url").value_or("");
  r.signature = optional_text(*it, "signature").value_or("");
  if (!r.url.starts_with("https://")) return fail("update download is not an https URL");
  if (r.signature.empty()) return fail("update manifest lacks the release signature");
  return std::optional<Release>(std::move(r));
}

Result<std::string> https_get(const std::string& url, std::string_view what, std::size_t max_bytes,
                              const FetchProgress& progress) {
  if (!url.starts_with("https://")) return fetch_failure(what, "only https URLs are allowed");
  std::string body;
  ZV_TRY(fetch_limited(updater_request(url), what, max_bytes,
                       [&body](std::string_view chunk) -> Status {
                         body.append(chunk);
                         return {};
                       },
                       progress));
  return body;
}

Status fetch_limited(const http::HttpRequest& request, std::string_view what, std::size_t max_bytes,
                     const BodySink& sink, const FetchProgress& progress) {
  Download download{max_bytes, sink, progress};
  auto outcome = http::http_exchange(
      request, nullptr, [&](const http::HttpHead& head) { return download.head(head); },
      [&](std::string_view chunk) { return download.take(chunk); });
  if (download.status != 0 && download.status != 200) {
    return fetch_failure(what, "the server answered HTTP " + http::status_text(download.status));
  }
  if (download.too_large) {
    if (download.announced && *download.announced > max_bytes) {
      return fetch_failure(what, "the answer is announced as " + std::to_string(*download.announced) +
                                     " bytes, more than the " + std::to_string(max_bytes) + "-byte limit");
    }
    return fetch_failure(what, "the answer is larger than " + std::to_string(max_bytes) + " bytes");
  }
  if (download.sink_failure) return fail(std::move(*download.sink_failure));
  if (outcome.fault == http::HttpFault::Init) return fetch_failure(what, "could not start the HTTP client");
  if (!outcome.ok()) return fetch_failure(what, outcome.error);
  if (download.status != 200) return fetch_failure(what, "the exchange ended before the server answered");
  return {};
}

Result<ReleaseFile> fetch_to_file(const http::HttpRequest& request, std::string_view what, std::size_t max_bytes,
                                  const FetchProgress& progress, ReleaseCheck* check) {
  ZV_TRY(file, ReleaseFile::create());
  ZV_TRY(fetch_limited(request, what, max_bytes,
                       [&file, check](std::string_view chunk) -> Status {
                         if (check) ZV_TRY(check->update(chunk));
                         if (auto kept = file.append(chunk); !kept) {
                           return fail("cannot keep the downloaded update: " + kept.error());
                         }
                         return {};
                       },
                       progress));
  return file;
}

bool names_release(std::string_view trusted_comment, std::string_view version) {
  bool version_named = false;
  bool platform_named = false;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view token = trusted_comment.substr(at, end - at);
    at = end + 1;
    if (token.starts_with(kVersionTag)) {
      std::string_view named = token.substr(kVersionTag.size());
      if (named.starts_with('v')) named.remove_prefix(1);
      // Two different versions named: the comment names no one release.
      if (named != version) return false;
      version_named = true;
    } else if (token.starts_with(kPlatformTag)) {
      if (token.substr(kPlatformTag.size()) != kTarget) return false;
      platform_named = true;
    }
  }
  return version_named && platform_named;
}

Result<ReleaseCheck> ReleaseCheck::open(const Release& release, std::string_view pubkey_base64) {
  auto key = minisign::base64_decode(pubkey_base64);
  if (!key) return fail("signature verification failed: the configured public key is not base64");
  auto sig = minisign::base64_decode(release.signature);
  if (!sig) return fail("signature verification failed: the release signature is not base64");
  ZV_TRY(verifier, minisign::Verifier::open(*key, *sig));
  return ReleaseCheck(std::move(verifier), release.version);
}

Status ReleaseCheck::finish() {
  ZV_TRY(trusted, verifier_.finish());
  // A valid signature only says the bytes are some release of ours; the
  // signed comment says which one, so an older build cannot pass for the
  // newer version a manifest announces.
  if (!names_release(trusted, version_)) {
    return fail("signature verification failed: the signed release is not version " +
                quoted_part(version_) + " for " + std::string(kTarget));
  }
  return {};
}

Result<ReleaseFile> receive_release(const http::HttpRequest& request, const Release& release,
                                    std::string_view pubkey_base64, std::size_t max_bytes,
                                    const FetchProgress& progress) {
  // Opened first: a release whose signature cannot be read is not fetched.
  ZV_TRY(check, ReleaseCheck::open(release, pubkey_base64));
  ZV_TRY(file, fetch_to_file(request, kReleaseWhat, max_bytes, progress, &check));
  ZV_TRY(check.finish());
  return file;
}

Result<ReleaseFile> download_release(const Release& release, std::string_view pubkey_base64, std::size_t max_bytes,
                                     const FetchProgress& progress) {
  if (!release.url.starts_with("https://")) return fetch_failure(kReleaseWhat, "only https URLs are allowed");
  return receive_release(updater_request(release.url), release, pubkey_base64, max_bytes, progress);
}

Status verify_release(const Release& release, std::string_view pubkey_base64, std::string_view data) {
  ZV_TRY(check, ReleaseCheck::open(release, pubkey_base64));
  ZV_TRY(check.update(data));
  return check.finish();
}

Status verify_release(const Release& release, std::string_view pubkey_base64, const ReleaseFile& file) {
  ZV_TRY(check, ReleaseCheck::open(release, pubkey_base64));
  ZV_TRY(file.read([&check](std::string_view piece) { return check.update(piece); }));
  return check.finish();
}

Status install_release(const Release& release, std::string_view pubkey_base64, const ReleaseFile& file,
                       const std::filesystem::path& executable) {
  ZV_TRY(check, ReleaseCheck::open(release, pubkey_base64));
  return fsx::atomic_write_with(
      executable,
      [&](int fd) -> Status {
        ZV_TRY(file.read([&](std::string_view piece) -> Status {
          ZV_TRY(check.update(piece));
          return fsx::write_all(fd, piece);
        }));
        return check.finish();
      },
      0755);
}

void HeldRelease::forget() {
  std::optional<ReleaseFile> gone;
  std::lock_guard lock(mu_);
  rid_ = 0;
  release_ = {};
  gone = std::exchange(file_, std::nullopt);
}

std::uint64_t HeldRelease::found(Release release) {
  std::optional<ReleaseFile> gone;
  std::lock_guard lock(mu_);
  rid_ = next_rid_++;
  release_ = std::move(release);
  gone = std::exchange(file_, std::nullopt);
  return rid_;
}

std::optional<Release> HeldRelease::for_download(std::uint64_t rid) {
  std::optional<ReleaseFile> gone;
  std::lock_guard lock(mu_);
  if (rid == 0 || rid != rid_) return std::nullopt;
  gone = std::exchange(file_, std::nullopt);
  return release_;
}

bool HeldRelease::received(std::uint64_t rid, ReleaseFile file) {
  std::optional<ReleaseFile> gone;
  std::lock_guard lock(mu_);
  if (rid == 0 || rid != rid_) {
    gone = std::move(file);
    return false;
  }
  gone = std::exchange(file_, std::move(file));
  return true;
}

std::optional<HeldRelease::Received> HeldRelease::take_received(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  if (rid == 0 || rid != rid_ || !file_) return std::nullopt;
  Received out{release_, std::move(*file_)};
  file_.reset();
  return out;
}

Result<Json> check_for_update(HeldRelease& held, const AppConfig& config) {
  // Whatever this check finds, what an earlier one found (and its
  // download) is no longer the release the page goes on with.
  held.forget();
  if (config.updater.endpoints.empty()) return fail("no update endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : config.updater.endpoints) {
    auto body = https_get(endpoint, "the update manifest", kManifestLimit);
    if (!body) {
      last_error = body.error();
      continue;
    }
    ZV_TRY(release, newer_release(parse_or_discarded(*body), config.version));
    if (!release) return Json(nullptr);
    Json info = Json::object();
    info["currentVersion"] = config.version;
    info["version"] = release->version;
    info["date"] = release->pub_date ? Json(*release->pub_date) : Json(nullptr);
    info["body"] = release->notes ? Json(*release->notes) : Json(nullptr);
    info["rid"] = held.found(std::move(*release));
    return info;
  }
  return fail(std::move(last_error));
}

std::size_t remove_leftover_installs(const std::filesystem::path& executable) {
  if (!executable.has_filename() || !executable.has_parent_path()) return 0;
  // Only the install's own temporaries: the folder may be shared with other programs.
  const std::string prefix = executable.filename().string() + ".tmp-";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(executable.parent_path().c_str()), ::closedir);
  if (!dir) return 0;
  std::size_t removed = 0;
  while (dirent* e = ::readdir(dir.get())) {
    if (!std::string_view(e->d_name).starts_with(prefix)) continue;
    auto owner = fsx::temp_owner(e->d_name);
    struct stat st {};
    if (!owner || ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // One a live process may still be writing stays.
    if (!fsx::temp_is_stale(*owner, st)) continue;
    if (::unlinkat(::dirfd(dir.get()), e->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace updater

namespace {

constexpr std::size_t kReleaseLimit = std::size_t(1) << 30;

class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  bool handle(PluginHost& host, const std::string& command, const Json& args, Reply reply) override {
    if (command == "check") {
      host.app().runtime().spawn([this, &host, reply] { check(host, reply); });
      return true;
    }
    if (command == "download" || command == "install" || command == "download_and_install") {
      Args call(plugin_call_name(name(), command), args);
      auto rid = call.get("rid", &jsonread::as_u64);
      if (!rid) return reply(false, rid.error()), true;
      auto task = [this, &host, command, rid = *rid, reply] {
        Status s;
        if (command != "install") s = download(host, rid);
        if (s && command != "download") s = install(host, rid);
        if (s) reply(true, Json(nullptr));
        else reply(false, Json(s.error()));
      };
      // "Install Now" installs before the shutdown begins, on the close lane:
      // commands holding every worker must not keep it, nor so the close,
      // waiting. A download waits on the network and takes a worker.
      if (command == "install") host.app().runtime().spawn_on_close_lane(std::move(task));
      else host.app().runtime().spawn(std::move(task));
      return true;
    }
    return false;
  }

 private:
  void check(PluginHost& host, const Reply& reply) {
    auto found = updater::check_for_update(held_, host.context().config);
    if (found) reply(true, std::move(*found));
    else reply(false, Json(found.error()));
  }

  Status download(PluginHost& host, std::uint64_t rid) {
    auto release = held_.for_download(rid);
    if (!release) return fail("no_update_available");
    AppHandle& app = host.app();
    auto emit = [&app, rid](const char* event, Json data) {
      Json p = Json::object();
      p["rid"] = rid;
      p["event"] = event;
      p["data"] = std::move(data);
      (void)app.emit(updater::kProgressEvent, p);
    };
    updater::FetchProgress progress{
        [&](std::optional<std::uint64_t> total) {
          emit("Started", Json{{"contentLength", total ? Json(*total) : Json(nullptr)}});
        },
        [&](std::size_t chunk) { emit("Progress", Json{{"chunkLength", chunk}}); }};
    // The release goes to a file as it arrives and is checked on the way; a
    // failed download or check takes the file with it.
    ZV_TRY(file, updater::download_release(*release, host.context().config.updater.pubkey, kReleaseLimit, progress));
    // A check that came meanwhile found the release the page now goes on with.
    if (!held_.received(rid, std::move(file))) return fail("no_update_available");
    emit("Finished", nullptr);
    return {};
  }

  // The release is this program's executable. Its bytes are checked against
  // the signature once more as they are written beside the running file,
  // which they replace in one rename, so a failed install leaves the old
  // program intact. The file goes when the install ends, either way.
  Status install(PluginHost& host, std::uint64_t rid) {
    auto received = held_.take_received(rid);
    if (!received) return fail("no downloaded update to install");
    const auto& exe = host.executable();
    if (exe.empty()) return fail("cannot find the running executable");
    return updater::install_release(received->release, host.context().config.updater.pubkey, received->file, exe);
  }

  updater::HeldRelease held_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace zv::shell
