/*
 * Fetches a repository's file list from the model hub and downloads single files into the hub
 * cache. Both go through hub_request, which follows redirects hop by hop and decides at each hop
 * whether the token is sent. For a download, the answer's head gives the etag and size,
 * BlobReceiver opens a temporary blob for them, the body is streamed into it, and complete()
 * checks the result before the blob gets its name. A receiver serves one file, in the order start,
 * take, complete. Fetched files are only queued on the CacheWrite; its owner must still call
 * install().
 */
#include "services/model_acquisition/hub_client.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>

#include "base/app_version.h"
#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/http_exchange.h"
#include "base/url.h"
#include "services/model_acquisition/file_digest.h"
#include "services/model_acquisition/hub_cache.h"
#include "services/model_acquisition/hub_cache_write.h"
#include "services/model_acquisition/hub_paths.h"

namespace zv::services::model_acquisition {

using http::HttpFault;
using http::HttpHead;
using http::HttpRequest;
using http::status_text;

namespace fs = std::filesystem;

namespace {

// Hops run from 0 to 10, so at most eleven requests are sent, and a redirect that the eleventh
// would still have to follow is refused.
constexpr int kMaxRedirects = 10;
// The file list is gathered in memory before it is parsed, so this is also the most of it the
// process holds: 64 MiB.
constexpr size_t kRepoInfoCap = 64 * 1024 * 1024;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kStallTimeoutS = 300;
// Bytes libcurl hands over per call: large enough that progress events stay
// cheap, small enough that memory stays flat whatever the file size.
constexpr long kReceiveBuffer = 512 * 1024;

// "network" is the code of an ordinary refusal. A refusal with another code, such as disk_full in
// BlobReceiver::start, builds its HubFailure itself.
HubFailure refused(std::string text) { return {HubFailure::Kind::Refused, std::move(text), "network"}; }
// The text is more than display: a full disk is told from other write errors by its words, so the
// system's message has to stay in it.
HubFailure write_failed(std::string text) { return {HubFailure::Kind::Write, std::move(text), ""}; }

// `location` read against the address that answered with it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  // A relative location is completed from `base`; if either address cannot be parsed there is no
  // result.
  auto from = url::parse(base);
  auto to = from ? url::parse(location, &*from) : std::nullopt;
  if (!to) return std::nullopt;
  return to->href();
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit, so the end is compared as well:
  // "12ab" would read as 12 but is refused, as are an empty text and a number beyond 64 bits.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// An etag header's value without a weak marker or quotes.
std::string bare_etag(std::string v) {
  // W/"abc" first loses its marker and then its quotes, leaving abc. Quotes go only as a pair; a
  // single one stays, and is_blob_etag refuses it later.
  if (v.starts_with("W/")) v.erase(0, 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// `url` is the address that gave this answer after the redirects already followed; a relative
// location in `head` must be read against it, not against the first address.
struct Answer {
  long status = 0;
  HttpHead head;
  std::string url;
};

enum class Follow { SameOrigin, Any };

// Called with a successful answer's head before any of its body arrives; a
// failure it returns ends the exchange with that failure.
using HeadCheck = std::function<std::optional<HubFailure>(const Answer&)>;

// The body of a redirect is read and dropped (so the connection stays open
// for the next request) up to this much.
constexpr size_t kDroppedBodyCap = 64 * 1024;

// One request whose redirects we follow ourselves: the token only ever goes
// to the hub's own origin, and only https targets are followed (http too when
// the hub itself is configured as http). With Follow::SameOrigin a redirect to
// another origin is answered as it is, for the caller to read.
std::expected<Answer, HubFailure> hub_request(http::HttpSession& session, const HubConfig& cfg, CancelSignal* cancel,
                                              const std::string& first_url, bool head_only, Follow follow,
                                              const HeadCheck& check,
                                              const std::function<bool(std::string_view)>& sink,
                                              const std::function<void()>& tick = nullptr) {
  // Without the hub's own origin there is nothing to compare a hop with, so no request is sent at
  // all.
  auto hub = url::origin_of(cfg.endpoint);
  if (!hub) return std::unexpected(refused("the hub address is unusable"));
  auto target = url::parse(first_url);
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto here = target ? url::origin_of(*target) : std::nullopt;
    if (!here) return std::unexpected(refused("the hub named an unusable address"));
    // The address requested is the one the origin was read from, written out
    // again: what the transport reads from it is the host judged here.
    const std::string address = target->href();
    HttpRequest req;
    req.url = address;
    req.head_only = head_only;
    req.connect_timeout_ms = kConnectTimeoutMs;
    req.stall_timeout_s = kStallTimeoutS;
    req.buffer_size = kReceiveBuffer;
    req.on_tick = tick;
    req.headers = {"User-Agent: zarn-vantor/" + std::string(app_version())};
    // Decided anew at each hop: a request to another origin goes without the token, and one that a
    // redirect brings back to the hub carries it again.
    if (cfg.token && *here == *hub) req.headers.push_back("Authorization: Bearer " + *cfg.token);
    Answer a;
    a.url = address;
    bool success = false;
    size_t dropped = 0;
    std::optional<HubFailure> refusal;
    auto out = session.exchange(
        req, cancel,
        [&](const HttpHead& h) {
          a.status = h.status;
          a.head = h;
          success = h.status >= 200 && h.status <= 299;
          // The caller's check sees only 2xx heads, so BlobReceiver::start does not open a blob
          // for a redirect or an error page.
          if (success && check) refusal = check(a);
          // Reading goes on only for an accepted success or a redirect. For other statuses the
          // exchange stops at the head, which holds all the caller needs.
          return !refusal && (success || (h.status >= 300 && h.status <= 399));
        },
        [&](std::string_view chunk) {
          if (success) return sink(chunk);
          // Only a redirect's body gets here. Running past the cap ends the exchange but not the
          // request, because the redirect is followed from its head alone.
          dropped += chunk.size();
          return dropped <= kDroppedBodyCap;
        });
    // The order matters: a cancel and a refusal by the caller's check also cut the exchange short,
    // and the general test below could report them as transport failures.
    if (out.fault == HttpFault::Cancelled) return std::unexpected(HubFailure{HubFailure::Kind::Cancelled, "cancelled", ""});
    if (refusal) return std::unexpected(*refusal);
    // An unfinished body is a failure only after a success head. Error answers were stopped on
    // purpose, and their status must still reach the caller.
    if (!out.got_head || (success && !out.ok())) return std::unexpected(HubFailure{HubFailure::Kind::Transport, out.error, ""});
    if (a.status < 300 || a.status > 399) return a;
    auto location = a.head.header("location");
    // A 3xx that names no target, such as 304, cannot be followed and goes back as it is.
    if (!location) return a;
    auto next = url::parse(*location, &*target);
    auto there = next ? url::origin_of(*next) : std::nullopt;
    if (!there) return std::unexpected(refused("the hub redirected to an unusable address"));
    // Tested before the same-origin return below, so a redirect to plain http from an https hub is
    // refused even when the caller would only have been handed it.
    if (there->scheme != "https" && !(there->scheme == "http" && hub->scheme == "http"))
      return std::unexpected(refused("the hub redirected to an address that is not https"));
    if (follow == Follow::SameOrigin && !(*there == *hub)) return a;
    target = std::move(next);
  }
  return std::unexpected(refused("too many redirects"));
}

HubFailure status_failure(long status) { return {HubFailure::Kind::Status, "hub answered " + status_text(status), ""}; }

// Needs an id with a slash, as is_valid_repo_id demands. Without one, npos + 1 wraps to 0 and both
// parts would be the whole id.
std::pair<std::string, std::string> split_repo(const std::string& repo_id) {
  size_t slash = repo_id.find('/');
  return {repo_id.substr(0, slash), repo_id.substr(slash + 1)};
}

// The parts are encoded separately so that the slash between them stays a separator instead of
// becoming %2F.
std::string repo_path(const std::string& repo_id) {
  auto [owner, name] = split_repo(repo_id);
  return encode_segment(owner) + "/" + encode_segment(name);
}

// What the hub says about a file: where its bytes are and what they must be.
struct FileMeta {
  std::string etag;
  uint64_t size = 0;
};

// The x-linked headers win because on a redirect the plain etag and content-length describe the
// redirect answer, not the file behind it. The etag is checked here, before it becomes a file name
// in blobs/.
std::expected<FileMeta, HubFailure> meta_of(const HttpHead& head, const std::string& commit) {
  FileMeta out;
  out.etag = bare_etag(head.header("x-linked-etag").value_or(head.header("etag").value_or("")));
  if (!is_blob_etag(out.etag)) return std::unexpected(refused("the hub gave no usable etag for a file"));
  auto size = parse_u64(head.header("x-linked-size").value_or(head.header("content-length").value_or("")));
  if (!size) return std::unexpected(refused("the hub gave no size for a file"));
  out.size = *size;
  // The header may be missing, but if present it must name the requested commit; otherwise one
  // snapshot could mix files of two commits.
  if (auto at = head.header("x-repo-commit"); at && *at != commit)
    return std::unexpected(refused("the hub answered for another commit"));
  return out;
}

// Takes one file's bytes into its temporary blob: written as they arrive
// (the receive never waits for the digest, which runs beside it), held to
// exactly the size the hub announced, and, for a SHA-256 etag, checked
// against it before the blob takes its name.
class BlobReceiver {
 public:
  // Keeps references to the write and the progress, so both must outlive the receiver; `left` is
  // copied and stays fixed for this file.
  BlobReceiver(CacheWrite& write, DownloadProgress& progress, DownloadBound left)
      : write_(write), progress_(progress), left_(left) {}

  std::optional<HubFailure> start(const FileMeta& meta) {
    // A file of exactly the remaining size passes: with 100 bytes left, 100 is accepted and 101 is
    // refused before a temporary is opened.
    if (meta.size > left_.bytes) {
      const std::string announced = "the hub announces " + std::to_string(meta.size) + " bytes for a file, ";
      if (left_.disk) {
        return HubFailure{HubFailure::Kind::Refused,
                          announced + "more than the " + std::to_string(left_.bytes) +
                              " bytes left free on the cache's disk",
                          "disk_full"};
      }
      return refused(announced + "more than this download may still fetch (" + std::to_string(left_.bytes) +
                     " bytes)");
    }
    meta_ = meta;
    // This can fail, for instance while another download holds the same etag. started_ then stays
    // false and the progress has heard nothing of the file.
    auto temp = write_.begin_blob(meta.etag);
    if (!temp) return temp.error();
    temp_ = std::move(*temp);
    // A 64-digit etag is the SHA-256 of the content and can be checked. A 40-digit one is a git
    // object id, and for it only the size is compared.
    if (meta.etag.size() == 64) digest_ = std::make_unique<FileDigest>(temp_.fd());
    started_ = true;
    progress_.init(meta.size, name_);
    return std::nullopt;
  }

  bool take(std::string_view chunk) {
    // Tested before the write, so the temporary does not grow past the announced size: with 10
    // bytes announced and 8 received, a chunk of 3 is not written at all.
    if (received_ + chunk.size() > meta_.size) {
      failure_ = refused("the hub sent more bytes than it announced for a file");
      return false;
    }
    if (auto written = fsx::write_all(temp_.fd(), chunk); !written) {
      failure_ = write_failed("write failed: " + written.error());
      return false;
    }
    received_ += chunk.size();
    // Told only after the write succeeded, because the digest reads the bytes back from the file
    // and must not run ahead of them.
    if (digest_) digest_->written(received_);
    progress_.update(chunk.size());
    return true;
  }

  std::expected<void, HubFailure> complete() {
    if (failure_) return std::unexpected(*failure_);
    // Without an accepted head there is no temporary, so there is nothing to compare or rename.
    if (!started_) return std::unexpected(refused("the hub sent no file"));
    // take() already stops a body that is too long, so what is left to catch here is one that
    // ended early.
    if (received_ != meta_.size)
      return std::unexpected(refused("size mismatch: expected " + std::to_string(meta_.size) + " bytes, received " +
                                     std::to_string(received_)));
    if (digest_) {
      auto hex = digest_->finish(received_);
      // Released while temp_ still owns the descriptor that the digest reads through; finish_blob
      // comes after.
      digest_.reset();
      if (!hex) return std::unexpected(write_failed("read back failed while checking a file"));
      std::string want = meta_.etag;
      // is_blob_etag also accepts upper-case digits, so a copy is lowered for the comparison. The
      // blob itself is named by the etag as the hub spelled it.
      for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (*hex != want) return std::unexpected(refused("checksum mismatch: the file's SHA-256 is " + *hex));
    }
    progress_.finish();
    if (auto ok = write_.finish_blob(temp_, meta_.etag); !ok) return ok;
    return {};
  }

  void set_name(std::string name) { name_ = std::move(name); }
  const FileMeta& meta() const { return meta_; }

 private:
  CacheWrite& write_;
  DownloadProgress& progress_;
  DownloadBound left_;
  std::string name_;
  FileMeta meta_;
  TempBlob temp_;
  std::unique_ptr<FileDigest> digest_;  // reads temp_'s file: goes first
  std::optional<HubFailure> failure_;
  uint64_t received_ = 0;
  bool started_ = false;
};

}  // namespace

std::expected<HubConfig, std::string> hub_config_from_env(std::optional<std::string> token) {
  HubConfig cfg;
  const char* endpoint = std::getenv("HF_ENDPOINT");
  // A variable set to an empty text counts as unset. Trailing slashes are cut next, because the
  // paths appended to the endpoint begin with one.
  cfg.endpoint = endpoint && *endpoint ? endpoint : kDefaultHubEndpoint;
  while (cfg.endpoint.size() > 1 && cfg.endpoint.back() == '/') cfg.endpoint.pop_back();
  auto origin = url::origin_of(cfg.endpoint);
  // A path appended after "?" or "#" would become part of the query or fragment, so an endpoint
  // holding either is refused.
  if (!origin || (origin->scheme != "https" && origin->scheme != "http") ||
      cfg.endpoint.find_first_of("?#") != std::string::npos)
    return std::unexpected("HF_ENDPOINT is not an http or https address: " + cfg.endpoint);
  auto hub = resolve_hub_dir();
  if (!hub) return std::unexpected(std::string("cannot determine the hub cache directory"));
  cfg.cache_dir = *hub;
  if (token) {
    // A line break would let the token write headers of its own.
    for (unsigned char c : *token) {
      if (c < 0x20 || c == 0x7F) return std::unexpected(std::string("the access token holds control characters"));
    }
  }
  cfg.token = std::move(token);
  return cfg;
}

// The cancel signal is kept as a bare pointer and not owned, so it must outlive the client.
HubClient::HubClient(HubConfig config, CancelSignal* cancel)
    : config_(std::move(config)), cancel_(cancel), session_(std::make_unique<http::HttpSession>()) {}

// Defined here because the header only declares HttpSession, and unique_ptr needs the complete
// type to destroy it.
HubClient::~HubClient() = default;

fs::path HubClient::repo_folder(const std::string& repo_id) const {
  return config_.cache_dir / repo_id_to_folder_name(repo_id);
}

// Asks for the state of main once. The commit it returns is what fetch should be given, so that
// all files come from the same state even if main moves meanwhile.
std::expected<RepoInfo, HubFailure> HubClient::repo_info(const std::string& repo_id) {
  std::string body;
  bool too_long = false;
  auto a = hub_request(*session_, config_, cancel_,
                       config_.endpoint + "/api/models/" + repo_path(repo_id) + "/revision/main?blobs=true", false,
                       Follow::SameOrigin, nullptr, [&](std::string_view chunk) {
                         if (body.size() + chunk.size() > kRepoInfoCap) {
                           too_long = true;
                           return false;
                         }
                         body.append(chunk);
                         return true;
                       });
  if (!a) return std::unexpected(a.error());
  if (a->status < 200 || a->status > 299) return std::unexpected(status_failure(a->status));
  if (too_long) return std::unexpected(refused("the repository's file list is too large"));
  Json j = parse_or_discarded(body);
  RepoInfo info;
  if (!j.is_object() || !j.contains("sha") || !j["sha"].is_string() || !j.contains("siblings") ||
      !j["siblings"].is_array())
    return std::unexpected(refused("the hub's repository info is unreadable"));
  info.sha = j["sha"].get<std::string>();
  // The id becomes a folder name under snapshots/ and a part of each file's URL, so its form is
  // settled before it is handed out.
  if (!is_commit_id(info.sha)) return std::unexpected(refused("the hub's repository info has no valid commit id"));
  if (j["siblings"].size() > kMaxRepoFiles) {
    return std::unexpected(refused("the repository lists " + std::to_string(j["siblings"].size()) +
                                   " files, more than the " + std::to_string(kMaxRepoFiles) +
                                   " a model repository holds"));
  }
  for (const auto& s : j["siblings"]) {
    if (!s.is_object() || !s.contains("rfilename") || !s["rfilename"].is_string())
      return std::unexpected(refused("the hub's repository info is unreadable"));
    info.files.push_back(s["rfilename"].get<std::string>());
    auto size = s.find("size");
    // One entry is added per file, nullopt included, so index i means the same file in both lists.
    // A negative or fractional size counts as not given.
    info.sizes.push_back(size != s.end() && size->is_number_unsigned() ? std::optional(size->get<uint64_t>())
                                                                        : std::nullopt);
  }
  return info;
}

std::expected<uint64_t, HubFailure> HubClient::fetch(CacheWrite& write, const std::string& repo_id,
                                                    const std::string& commit, const std::string& file,
                                                    DownloadProgress& progress, DownloadBound left) {
  BlobReceiver rx(write, progress, left);
  rx.set_name(file);
  auto sink = [&](std::string_view chunk) { return rx.take(chunk); };
  auto tick = [&] { progress.tick(); };
  // One GET: a small file comes in the hub's own answer, whose head says
  // what it is; a large one is a redirect to the content host, whose head
  // says what the body found there must be.
  const std::string resolve =
      config_.endpoint + "/" + repo_path(repo_id) + "/resolve/" + commit + "/" + encode_path(file);
  // start() runs here only when the hub's origin sends the file itself. A redirect to another
  // origin comes back as `first`, with the receiver still unstarted.
  ZV_TRY(first, hub_request(
      *session_, config_, cancel_, resolve, false, Follow::SameOrigin,
      [&](const Answer& a) -> std::optional<HubFailure> {
        auto meta = meta_of(a.head, commit);
        if (!meta) return meta.error();
        return rx.start(*meta);
      },
      sink, tick));
  if (first.status >= 300 && first.status <= 399) {
    // Size and etag are taken from the hub's redirect, not from the host that serves the bytes, so
    // the body is measured against what the hub said.
    ZV_TRY(meta, meta_of(first.head, commit));
    auto location = first.head.header("location");
    auto source = location ? resolve_url(first.url, *location) : std::nullopt;
    if (!source) return std::unexpected(refused("the hub redirected without a usable address"));
    // The check ignores the content host's head and starts the receiver with the hub's data. The
    // token stays behind unless this address is on the hub's origin.
    ZV_TRY(body, hub_request(*session_, config_, cancel_, *source, false, Follow::Any,
                            [&](const Answer&) { return rx.start(meta); }, sink, tick));
    if (body.status < 200 || body.status > 299) return std::unexpected(status_failure(body.status));
  } else if (first.status < 200 || first.status > 299) {
    return std::unexpected(status_failure(first.status));
  }
  ZV_TRY(rx.complete());
  // Queued only after complete() has stored the blob, since install() will link to it by this
  // etag.
  write.add_file(file, rx.meta().etag);
  return rx.meta().size;
}

}  // namespace zv::services::model_acquisition
