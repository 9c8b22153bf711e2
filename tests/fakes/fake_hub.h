#pragma once
// A stand-in model hub on loopback, reached through HF_ENDPOINT: repository
// info, file metadata by HEAD and file bodies, with large files redirected to
// a second server (the content host) as the real hub does. Repositories and
// their answers are scripted per test; every request to either server is
// recorded.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_http_server.h"
#include "base/crypto.h"

namespace zv::testing {

struct HubFile {
  std::string name;
  std::string bytes;
  bool large = false;                         // served through the content host with a SHA-256 etag
  std::optional<std::string> etag;            // overrides the computed etag
  std::optional<uint64_t> announced_size;     // overrides the announced size
  bool stall = false;                         // content host sends half, then holds the connection
  bool gated = false;                         // content host sends half, the rest once the gate opens
  std::optional<uint64_t> listed_size;        // overrides the size the listing gives
  // Overrides a large file's redirect: "{host}" stands for the content host's
  // host:port, "{port}" for its port, "{blob}" for the file's path there.
  std::optional<std::string> location;
};

struct HubRepo {
  std::string sha = "0123456789abcdef0123456789abcdef01234567";
  std::vector<HubFile> files;
  int status = 200;  // 401/403/... for every request of this repository
};

class FakeHub {
 public:
  FakeHub()
      : content_([this](const HttpRequest& r, HttpConnection& c) { serve_content(r, c); }),
        hub_([this](const HttpRequest& r, HttpConnection& c) { serve_hub(r, c); }) {}

  void add(const std::string& repo_id, HubRepo repo) {
    std::lock_guard lock(mu_);
    repos_[repo_id] = std::move(repo);
  }

  std::string endpoint() const { return hub_.origin(); }
  std::vector<HttpRequest> hub_requests() const { return hub_.requests(); }
  std::vector<HttpRequest> content_requests() const { return content_.requests(); }

  // Lets every gated file's body (sent so far up to its half) go on.
  void open_gate() { gate_open_ = true; }

  static std::string git_etag(const std::string& bytes) {
    return crypto::sha256_hex("blob " + bytes).substr(0, 40);
  }
  static std::string etag_of(const HubFile& f) {
    if (f.etag) return *f.etag;
    return f.large ? crypto::sha256_hex(f.bytes) : git_etag(f.bytes);
  }

 private:
  static std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  std::optional<std::pair<HubRepo, std::string>> find_repo(const std::string& owner, const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = repos_.find(decode(owner) + "/" + decode(name));
    if (it == repos_.end()) return std::nullopt;
    return std::make_pair(it->second, it->first);
  }

  void serve_hub(const HttpRequest& r, HttpConnection& c) {
    std::vector<std::string> parts;
    for (size_t start = 1; start <= r.target.size();) {
      size_t slash = r.target.find('/', start);
      if (slash == std::string::npos) slash = r.target.size();
      parts.push_back(r.target.substr(start, slash - start));
      start = slash + 1;
    }
    // /api/models/{owner}/{name}/revision/main[?blobs=true]
    if (parts.size() == 6 && parts[0] == "api" && parts[1] == "models" && parts[4] == "revision") {
      auto repo = find_repo(parts[2], parts[3]);
      if (!repo) return (void)c.respond(404, R"({"error":"Repository not found"})");
      if (repo->first.status != 200) return (void)c.respond(repo->first.status, R"({"error":"gated"})");
      Json info = Json::object();
      info["id"] = repo->second;
      info["sha"] = repo->first.sha;
      info["siblings"] = Json::array();
      for (const auto& f : repo->first.files)
        info["siblings"].push_back(Json{{"rfilename", f.name}, {"size", f.listed_size.value_or(f.bytes.size())}});
      return (void)c.respond(200, info.dump(), {{"Content-Type", "application/json"}});
    }
    // /{owner}/{name}/resolve/{rev}/{path...}
    if (parts.size() >= 5 && parts[2] == "resolve") {
      auto repo = find_repo(parts[0], parts[1]);
      if (!repo) return (void)c.respond(404);
      if (repo->first.status != 200) return (void)c.respond(repo->first.status);
      std::string path;
      for (size_t i = 4; i < parts.size(); ++i) path += (i > 4 ? "/" : "") + decode(parts[i]);
      for (const auto& f : repo->first.files) {
        if (f.name != path) continue;
        std::string etag = etag_of(f);
        std::string size = std::to_string(f.announced_size.value_or(f.bytes.size()));
        if (f.large) {
          {
            std::lock_guard lock(mu_);
            blobs_[etag] = f;
          }
          std::string head = "HTTP/1.1 302 Found\r\nLocation: " + location_of(f, etag) +
                             "\r\nX-Linked-Etag: \"" + etag + "\"\r\nX-Linked-Size: " + size +
                             "\r\nX-Repo-Commit: " + repo->first.sha + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          return (void)c.write(head);
        }
        std::string head = "HTTP/1.1 200 OK\r\nETag: \"" + etag + "\"\r\nX-Repo-Commit: " + repo->first.sha +
                           "\r\nContent-Length: " + (r.method == "HEAD" ? size : std::to_string(f.bytes.size())) +
                           "\r\nConnection: close\r\n\r\n";
        return (void)c.write(r.method == "HEAD" ? head : head + f.bytes);
      }
      return (void)c.respond(404);
    }
    c.respond(404);
  }

  std::string location_of(const HubFile& f, const std::string& etag) const {
    std::string blob = "/blobs/" + etag;
    if (!f.location) return content_.origin() + blob;
    std::string host = content_.origin().substr(content_.origin().find("//") + 2);
    std::string out = *f.location;
    const std::pair<std::string, std::string> kSubstitutions[] = {
        {"{host}", host}, {"{port}", host.substr(host.rfind(':') + 1)}, {"{blob}", blob}};
    for (const auto& [key, value] : kSubstitutions) {
      for (size_t at = out.find(key); at != std::string::npos; at = out.find(key)) out.replace(at, key.size(), value);
    }
    return out;
  }

  void serve_content(const HttpRequest& r, HttpConnection& c) {
    std::optional<HubFile> f;
    {
      std::lock_guard lock(mu_);
      if (r.target.rfind("/blobs/", 0) == 0) {
        auto it = blobs_.find(r.target.substr(7));
        if (it != blobs_.end()) f = it->second;
      }
    }
    if (!f) return (void)c.respond(404);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(f->bytes.size()) +
                       "\r\nConnection: close\r\n\r\n";
    if (f->stall) {
      c.write(head + f->bytes.substr(0, f->bytes.size() / 2));
      c.hold(60000);
      return;
    }
    if (f->gated) {
      c.write(head + f->bytes.substr(0, f->bytes.size() / 2));
      for (int waited = 0; !gate_open_ && waited < 60000; waited += 5) c.hold(5);
      c.write(f->bytes.substr(f->bytes.size() / 2));
      return;
    }
    c.write(head + f->bytes);
  }

  std::mutex mu_;
  std::atomic<bool> gate_open_{false};
  std::map<std::string, HubRepo> repos_;
  std::map<std::string, HubFile> blobs_;
  FakeHttpServer content_;
  FakeHttpServer hub_;
};

}  // namespace zv::testing
