#pragma once
// The updater's pieces that need no window: the release manifest, HTTPS
// fetches and the signature check of a downloaded release.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_exchange.h"
#include "base/json.h"
#include "base/result.h"
#include "shell/app_context.h"
#include "shell/minisign.h"

namespace zv::shell::updater {

// The platform key of this build in the release manifest.
inline constexpr std::string_view kTarget = "linux-x86_64";
inline constexpr const char* kProgressEvent = "updater://download-progress";

// A release named by the manifest:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// `signature` is the base64 text of the release's .minisig file.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The release of the manifest when it is newer than `current_version`,
// nullopt when it is not. Fails on a malformed manifest or a release without
// an https download for this platform.
Result<std::optional<Release>> newer_release(const Json& manifest, std::string_view current_version);

struct FetchProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk)> chunk;
};

// Where an answer's body goes, a chunk at a time as it arrives; a failure
// ends the exchange with it.
using BodySink = std::function<Status(std::string_view chunk)>;

// A received release: a file of this process alone, which has no name from
// the moment it is made (no other program can open it by one, and it goes
// with the object, however the program ends). A release of any size costs
// the program a chunk of memory, never the release.
class ReleaseFile {
 public:
  // In $TMPDIR, else /tmp, with mode 0600.
  static Result<ReleaseFile> create();

  ReleaseFile(ReleaseFile&& other) noexcept;
  ReleaseFile& operator=(ReleaseFile&& other) noexcept;
  ~ReleaseFile();

  Status append(std::string_view chunk);
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_; }

  // Hands the file's bytes, from the first, to `piece` a chunk at a time.
  Status read(const std::function<Status(std::string_view)>& piece) const;

 private:
  explicit ReleaseFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// GET over https only (redirects too), bounded in size and time. Failures
// read "network error while fetching {what}: {reason}".
Result<std::string> https_get(const std::string& url, std::string_view what, std::size_t max_bytes,
                              const FetchProgress& progress = {});

// The exchange every fetch runs, held to `max_bytes`: an answer whose head
// announces more is refused before any of its body is read, and one that
// grows past the limit while it is read is cut off there. Each chunk goes to
// `sink` and is not kept. An answer other than 200 ends the exchange at its
// head, its body unread, and the failure names its status.
Status fetch_limited(const http::HttpRequest& request, std::string_view what, std::size_t max_bytes,
                     const BodySink& sink, const FetchProgress& progress = {});

class ReleaseCheck;

// fetch_limited into a ReleaseFile; the file is gone when this fails. Each
// chunk goes to `check`, when given, before it is kept, so a check that
// cannot go on ends the download there (it is not finished here).
Result<ReleaseFile> fetch_to_file(const http::HttpRequest& request, std::string_view what, std::size_t max_bytes,
                                  const FetchProgress& progress = {}, ReleaseCheck* check = nullptr);

// The signature's trusted comment names the release it was made for, as
// space-separated tags: "version:1.2.0 platform:linux-x86_64" (other tags,
// such as minisign's own timestamp, may stand beside them).
inline constexpr std::string_view kVersionTag = "version:";
inline constexpr std::string_view kPlatformTag = "platform:";

// Whether a trusted comment names `version` (a leading "v" aside) and this
// build's platform, and no other version or platform.
bool names_release(std::string_view trusted_comment, std::string_view version);

// The check of a release's bytes, handed over a piece at a time, against
// the release's signature and the configured public key (base64 of a
// minisign public-key file), and that the signature was made for the
// release's version on this platform.
class ReleaseCheck {
 public:
  static Result<ReleaseCheck> open(const Release& release, std::string_view pubkey_base64);
  Status update(std::string_view piece) { return verifier_.update(piece); }
  Status finish();

 private:
  ReleaseCheck(minisign::Verifier verifier, std::string version)
      : verifier_(std::move(verifier)), version_(std::move(version)) {}
  minisign::Verifier verifier_;
  std::string version_;
};

// The release received by `request` into a ReleaseFile and checked against
// its signature as it arrives: a check that cannot go on ends the download
// there. Answers the file only when it verified.
Result<ReleaseFile> receive_release(const http::HttpRequest& request, const Release& release,
                                    std::string_view pubkey_base64, std::size_t max_bytes,
                                    const FetchProgress& progress = {});

// receive_release from the release's own https address.
Result<ReleaseFile> download_release(const Release& release, std::string_view pubkey_base64, std::size_t max_bytes,
                                     const FetchProgress& progress = {});

Status verify_release(const Release& release, std::string_view pubkey_base64, std::string_view data);
Status verify_release(const Release& release, std::string_view pubkey_base64, const ReleaseFile& file);

// Replaces `executable` with the release in `file`, in one rename, checking
// the very bytes written against the signature on the way: the old program
// stays whole unless the new one is complete and verified.
Status install_release(const Release& release, std::string_view pubkey_base64, const ReleaseFile& file,
                       const std::filesystem::path& executable);

// What the updater holds between the page's calls: the release the last
// check found and, once received and verified, its file. A release of up to
// the download limit lies in that file, so there is one at a time: a check
// lets go of what an earlier one found, a new download of what an earlier
// download received, and an install takes the file with it, so the file goes
// when the install ends, whichever way. Safe to use from several threads.
class HeldRelease {
 public:
  struct Received {
    Release release;
    ReleaseFile file;
  };

  // A check begins: nothing found before is held any longer.
  void forget();
  // The newer release a check found; answers the id the page names it by.
  std::uint64_t found(Release release);
  // The release `rid` names, while it is the one held; the file an earlier
  // download of it received is let go of.
  std::optional<Release> for_download(std::uint64_t rid);
  // Keeps `file` as what the download of `rid` received. False, the file let
  // go of, when `rid` is no longer the release held.
  bool received(std::uint64_t rid, ReleaseFile file);
  // The received release `rid` names, handed over with its file: nothing of
  // the file stays held here.
  std::optional<Received> take_received(std::uint64_t rid);

 private:
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::uint64_t rid_ = 0;  // 0: nothing held
  Release release_;
  std::optional<ReleaseFile> file_;
};

// The page's check for an update: first lets go of what `held` holds (what
// an earlier check found, and its download), then asks the configured
// endpoints for the manifest in turn. Answers the newer release as the page
// shows it, with the id the page names it by from then on, or null when
// there is none; fails with a manifest's fault, or with the last endpoint's
// failure when none answered.
Result<Json> check_for_update(HeldRelease& held, const AppConfig& config);

// Removes what an install killed between writing and renaming left beside
// `executable`: its temporaries ("NAME.tmp-PID-N", NAME the executable's
// file name), each only once the process that made it has ended (see
// base/stale_temps.h). Nothing else in the folder is touched. Answers how
// many went.
std::size_t remove_leftover_installs(const std::filesystem::path& executable);

}  // namespace zv::shell::updater
