#include "services/model_acquisition/hub_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>

#include "lib/crypto.h"
#include "lib/fs_util.h"
#include "services/model_acquisition/hub_cache.h"
#include "services/model_acquisition/hub_paths.h"
#include "lib/http_exchange.h"

namespace zv::services::model_acquisition {

using http::HttpFault;
using http::HttpHead;
using http::HttpRequest;
using http::http_exchange;
using http::status_text;

namespace fs = std::filesystem;

namespace {

constexpr int kMaxRedirects = 10;
constexpr size_t kRepoInfoCap = 64 * 1024 * 1024;
constexpr long kConnectTimeoutMs = 30000;
constexpr long kStallTimeoutS = 300;
// Bytes libcurl hands over per call: large enough that progress events stay
// cheap, small enough that memory stays flat whatever the file size.
constexpr long kReceiveBuffer = 512 * 1024;

HubFailure refused(std::string text) { return {HubFailure::Kind::Refused, std::move(text), "network"}; }
HubFailure write_failed(std::string text) { return {HubFailure::Kind::Write, std::move(text), ""}; }

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (char& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Origin{*scheme, *host, *port};
}

// `location` read against the address that answered with it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(u.get(), CURLUPART_URL);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// An etag header's value without a weak marker or quotes.
std::string bare_etag(std::string v) {
  if (v.starts_with("W/")) v.erase(0, 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

struct Answer {
  long status = 0;
  HttpHead head;
  std::string url;
};

enum class Follow { SameOrigin, Any };

// One request whose redirects we follow ourselves: the token only ever goes
// to the hub's own origin, and only https targets are followed (http too when
// the hub itself is configured as http). With Follow::SameOrigin a redirect to
// another origin is answered as it is, for the caller to read.
std::expected<Answer, HubFailure> hub_request(const HubConfig& cfg, CancelSignal* cancel, std::string url, bool head_only,
                                              Follow follow, const std::function<bool(std::string_view)>& sink) {
  auto hub = origin_of(cfg.endpoint);
  if (!hub) return std::unexpected(refused("the hub address is unusable"));
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    auto here = origin_of(url);
    if (!here) return std::unexpected(refused("the hub named an unusable address"));
    HttpRequest req;
    req.url = url;
    req.head_only = head_only;
    req.connect_timeout_ms = kConnectTimeoutMs;
    req.stall_timeout_s = kStallTimeoutS;
    req.buffer_size = kReceiveBuffer;
    req.headers = {"User-Agent: zarn-vantor/1.1.0"};
    if (cfg.token && *here == *hub) req.headers.push_back("Authorization: Bearer " + *cfg.token);
    Answer a;
    a.url = url;
    bool success = false;
    auto out = http_exchange(
        req, cancel,
        [&](const HttpHead& h) {
          a.status = h.status;
          a.head = h;
          success = h.status >= 200 && h.status <= 299;
          return success;
        },
        sink);
    if (out.fault == HttpFault::Cancelled) return std::unexpected(HubFailure{HubFailure::Kind::Cancelled, "cancelled", ""});
    if (!out.got_head || (success && !out.ok())) return std::unexpected(HubFailure{HubFailure::Kind::Transport, out.error, ""});
    if (a.status < 300 || a.status > 399) return a;
    auto location = a.head.header("location");
    if (!location) return a;
    auto next = resolve_url(url, *location);
    auto there = next ? origin_of(*next) : std::nullopt;
    if (!there) return std::unexpected(refused("the hub redirected to an unusable address"));
    if (there->scheme != "https" && !(there->scheme == "http" && hub->scheme == "http"))
      return std::unexpected(refused("the hub redirected to an address that is not https"));
    if (follow == Follow::SameOrigin && !(*there == *hub)) return a;
    url = *next;
  }
  return std::unexpected(refused("too many redirects"));
}

HubFailure status_failure(long status) { return {HubFailure::Kind::Status, "hub answered " + status_text(status), ""}; }

std::pair<std::string, std::string> split_repo(const std::string& repo_id) {
  size_t slash = repo_id.find('/');
  return {repo_id.substr(0, slash), repo_id.substr(slash + 1)};
}

std::string repo_path(const std::string& repo_id) {
  auto [owner, name] = split_repo(repo_id);
  return encode_segment(owner) + "/" + encode_segment(name);
}

std::string random_suffix() { return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(crypto::random_bytes(6).data()), 6)); }

// The cache is shared with other tools: its folders are readable by all and
// writable by the user only, whatever the umask (files are the user's alone).
constexpr unsigned kSharedFolderMode = 0755;

// Removes a temporary file unless it was moved into place.
struct TempFile {
  fs::path path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Creates the folders of `rel` below `base` one by one, refusing to go
// through anything that is not a real folder (a link could lead outside).
std::expected<void, HubFailure> make_folders(const fs::path& base, const fs::path& rel) {
  fs::path at = base;
  for (const auto& part : rel) {
    at /= part;
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    if (st.type() == fs::file_type::not_found) {
      if (::mkdir(at.c_str(), kSharedFolderMode) != 0 && errno != EEXIST)
        return std::unexpected(write_failed("create folder failed: " + fsx::os_error(errno)));
    } else if (st.type() != fs::file_type::directory) {
      return std::unexpected(refused("a snapshot path runs through something that is not a folder"));
    }
  }
  return {};
}

// What the hub says about a file before it is fetched.
struct FileMeta {
  std::string source;  // where the bytes are, once the hub's own redirect is read
  std::string etag;
  uint64_t size = 0;
};

std::expected<FileMeta, HubFailure> file_meta(const HubConfig& cfg, CancelSignal* cancel, const std::string& resolve,
                                              const std::string& commit) {
  auto meta = hub_request(cfg, cancel, resolve, true, Follow::SameOrigin, [](std::string_view) { return true; });
  if (!meta) return std::unexpected(meta.error());
  FileMeta out;
  if (meta->status >= 300 && meta->status <= 399) {
    auto location = meta->head.header("location");
    auto next = location ? resolve_url(meta->url, *location) : std::nullopt;
    if (!next) return std::unexpected(refused("the hub redirected without a usable address"));
    out.source = *next;
  } else if (meta->status >= 200 && meta->status <= 299) {
    out.source = meta->url;
  } else {
    return std::unexpected(status_failure(meta->status));
  }
  out.etag = bare_etag(meta->head.header("x-linked-etag").value_or(meta->head.header("etag").value_or("")));
  if (!is_blob_etag(out.etag)) return std::unexpected(refused("the hub gave no usable etag for a file"));
  auto size = parse_u64(meta->head.header("x-linked-size").value_or(meta->head.header("content-length").value_or("")));
  if (!size) return std::unexpected(refused("the hub gave no size for a file"));
  out.size = *size;
  if (auto at = meta->head.header("x-repo-commit"); at && *at != commit)
    return std::unexpected(refused("the hub answered for another commit"));
  return out;
}

std::expected<void, HubFailure> prepare_repo_folders(const fs::path& folder, const fs::path& snapshot,
                                                     const std::string& commit) {
  for (const auto& dir : {folder / "blobs", folder / "refs", snapshot}) {
    if (auto ok = fsx::create_dirs(dir, kSharedFolderMode); !ok)
      return std::unexpected(write_failed("create folder failed: " + ok.error()));
  }
  if (auto ok = fsx::atomic_write(folder / "refs" / "main", commit); !ok)
    return std::unexpected(write_failed("write failed: " + ok.error()));
  return {};
}

std::expected<void, HubFailure> check_digest(EVP_MD_CTX* digest, const std::string& etag) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(digest, md, &len);
  std::string hex = crypto::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
  std::string want = etag;
  for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (hex != want) return std::unexpected(refused("checksum mismatch: the file's SHA-256 is " + hex));
  return {};
}

// Streams the file into `fd`, hashing it when the etag is a SHA-256, and
// holds the hub to exactly the size it announced.
std::expected<void, HubFailure> receive_blob(const HubConfig& cfg, CancelSignal* cancel, const FileMeta& meta, int fd,
                                             DownloadProgress& progress) {
  const bool hashed = meta.etag.size() == 64;
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(refused("cannot compute file digests"));

  uint64_t received = 0;
  std::optional<HubFailure> failure;
  auto got = hub_request(cfg, cancel, meta.source, false, Follow::Any, [&](std::string_view chunk) {
    if (received + chunk.size() > meta.size) {
      failure = refused("the hub sent more bytes than it announced for a file");
      return false;
    }
    if (auto written = fsx::write_all(fd, chunk); !written) {
      failure = write_failed("write failed: " + written.error());
      return false;
    }
    if (hashed) EVP_DigestUpdate(digest.get(), chunk.data(), chunk.size());
    received += chunk.size();
    progress.update(chunk.size());
    return true;
  });
  if (!got) return std::unexpected(got.error());
  if (failure) return std::unexpected(*failure);
  if (got->status < 200 || got->status > 299) return std::unexpected(status_failure(got->status));
  if (received != meta.size)
    return std::unexpected(refused("size mismatch: expected " + std::to_string(meta.size) + " bytes, received " +
                                   std::to_string(received)));
  if (hashed) return check_digest(digest.get(), meta.etag);
  return {};
}

// The blob takes its name only once it is complete and checked, so a
// cancelled or failed download never leaves a blob that looks whole.
std::expected<void, HubFailure> store_blob(const HubConfig& cfg, CancelSignal* cancel, const FileMeta& meta,
                                           const fs::path& folder, DownloadProgress& progress) {
  const fs::path blob = folder / "blobs" / meta.etag;
  TempFile temp;
  temp.path = folder / "blobs" / (meta.etag + "." + random_suffix() + ".incomplete");
  temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (temp.fd < 0) {
    int err = errno;
    temp.path.clear();
    return std::unexpected(write_failed("write failed: " + fsx::os_error(err)));
  }
  if (auto got = receive_blob(cfg, cancel, meta, temp.fd, progress); !got) return got;
  if (::close(temp.fd) != 0) {
    temp.fd = -1;
    return std::unexpected(write_failed("write failed: " + fsx::os_error(errno)));
  }
  temp.fd = -1;
  progress.finish();

  if (::rename(temp.path.c_str(), blob.c_str()) != 0)
    return std::unexpected(write_failed("rename failed: " + fsx::os_error(errno)));
  temp.keep = true;
  return {};
}

// Points the snapshot's entry `rel` at its blob; a temporary link renamed
// over the old one replaces it in one step.
std::expected<void, HubFailure> link_into_snapshot(const fs::path& snapshot, const fs::path& link, const fs::path& rel,
                                                   const std::string& etag) {
  if (auto ok = make_folders(snapshot, rel.parent_path()); !ok) return std::unexpected(ok.error());
  std::string target;
  for (auto it = rel.begin(); it != rel.end(); ++it) target += "../";
  target += "../blobs/" + etag;
  fs::path tmp_link = link.parent_path() / ("." + link.filename().string() + "." + random_suffix() + ".tmp");
  std::error_code ec;
  fs::create_symlink(target, tmp_link, ec);
  if (!ec) fs::rename(tmp_link, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp_link, ignored);
    return std::unexpected(write_failed("link failed: " + ec.message()));
  }
  return {};
}

}  // namespace

std::expected<HubConfig, std::string> hub_config_from_env(std::optional<std::string> token) {
  HubConfig cfg;
  const char* endpoint = std::getenv("HF_ENDPOINT");
  cfg.endpoint = endpoint && *endpoint ? endpoint : kDefaultHubEndpoint;
  while (cfg.endpoint.size() > 1 && cfg.endpoint.back() == '/') cfg.endpoint.pop_back();
  auto origin = origin_of(cfg.endpoint);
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

fs::path HubClient::repo_folder(const std::string& repo_id) const {
  return config_.cache_dir / repo_id_to_folder_name(repo_id);
}

std::expected<RepoInfo, HubFailure> HubClient::repo_info(const std::string& repo_id) {
  std::string body;
  bool too_long = false;
  auto a = hub_request(config_, cancel_, config_.endpoint + "/api/models/" + repo_path(repo_id) + "/revision/main", false,
                       Follow::SameOrigin, [&](std::string_view chunk) {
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
  if (!is_commit_id(info.sha)) return std::unexpected(refused("the hub's repository info has no valid commit id"));
  for (const auto& s : j["siblings"]) {
    if (!s.is_object() || !s.contains("rfilename") || !s["rfilename"].is_string())
      return std::unexpected(refused("the hub's repository info is unreadable"));
    info.files.push_back(s["rfilename"].get<std::string>());
  }
  return info;
}

std::expected<fs::path, HubFailure> HubClient::download(const std::string& repo_id, const std::string& commit,
                                                         const std::string& file, DownloadProgress& progress) {
  const fs::path folder = repo_folder(repo_id);
  const fs::path snapshot = folder / "snapshots" / commit;
  const fs::path link = (snapshot / fs::path(file)).lexically_normal();
  // Names were checked already; this is the last word on staying inside.
  auto rel = link.lexically_relative(snapshot);
  if (rel.empty() || *rel.begin() == "..") return std::unexpected(refused("a file name leads outside the repository"));

  // Where the file lives and what it should be.
  std::string resolve = config_.endpoint + "/" + repo_path(repo_id) + "/resolve/" + commit + "/" + encode_path(file);
  auto meta = file_meta(config_, cancel_, resolve, commit);
  if (!meta) return std::unexpected(meta.error());

  progress.init(meta->size, file);
  if (auto ok = prepare_repo_folders(folder, snapshot, commit); !ok) return std::unexpected(ok.error());
  if (auto ok = store_blob(config_, cancel_, *meta, folder, progress); !ok) return std::unexpected(ok.error());
  if (auto ok = link_into_snapshot(snapshot, link, rel, meta->etag); !ok) return std::unexpected(ok.error());
  return link;
}

}  // namespace zv::services::model_acquisition
