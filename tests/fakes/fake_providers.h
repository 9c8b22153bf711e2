#pragma once
// Loopback stand-ins for the chat and search providers: a scripted HTTP server
// that answers with recorded-style SSE transcripts or search answers, cut into
// pieces at any byte positions, dripped slowly or closed early, with scripted
// statuses and headers; and a provider environment that points every provider
// at it with an in-memory key list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_http_server.h"
#include "lib/json.h"
#include "services/external_http/chat_stream.h"
#include "services/external_http/provider_env.h"

namespace zv::testing {

// How a body is cut into writes.
struct Cuts {
  std::vector<size_t> at;  // byte positions, ascending
  int pause_ms = 0;        // between writes

  static Cuts none() { return {}; }
  // Every byte alone.
  static Cuts every_byte(size_t size, int pause_ms = 0) {
    Cuts c;
    for (size_t i = 1; i < size; ++i) c.at.push_back(i);
    c.pause_ms = pause_ms;
    return c;
  }
  // `n` random positions from a seeded generator (reproducible).
  static Cuts random(size_t size, size_t n, unsigned seed) {
    Cuts c;
    if (size < 2) return c;
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> pick(1, size - 1);
    for (size_t i = 0; i < n; ++i) c.at.push_back(pick(gen));
    std::sort(c.at.begin(), c.at.end());
    c.at.erase(std::unique(c.at.begin(), c.at.end()), c.at.end());
    return c;
  }
};

// Writes `body` in the pieces `cuts` gives; false when the peer went away.
inline bool write_cut(HttpConnection& conn, std::string_view body, const Cuts& cuts) {
  size_t from = 0;
  for (size_t at : cuts.at) {
    if (at <= from || at >= body.size()) continue;
    if (!conn.write(body.substr(from, at - from))) return false;
    from = at;
    if (cuts.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(cuts.pause_ms));
  }
  return conn.write(body.substr(from));
}

// A 200 event stream without a length: the body ends when the connection
// closes (early or not is up to the transcript).
inline void respond_sse(HttpConnection& conn, std::string_view body, const Cuts& cuts = {}) {
  if (!conn.write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nConnection: close\r\n\r\n")) return;
  write_cut(conn, body, cuts);
}

// The same stream in HTTP chunked framing, one chunk per piece.
inline void respond_sse_chunked(HttpConnection& conn, std::string_view body, const Cuts& cuts = {}) {
  if (!conn.write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
  size_t from = 0;
  auto chunk = [&](std::string_view piece) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return conn.write(std::string(size) + std::string(piece) + "\r\n");
  };
  for (size_t at : cuts.at) {
    if (at <= from || at >= body.size()) continue;
    if (!chunk(body.substr(from, at - from))) return;
    from = at;
  }
  if (!chunk(body.substr(from))) return;
  conn.write("0\r\n\r\n");
}

// A provider environment over an in-memory key list, with every provider's
// origin at `origin`.
struct FakeKeys {
  std::vector<services::external_http::ActiveKey> active;
  std::map<std::string, std::string> secrets;  // "provider/name" -> secret
  std::optional<std::string> list_error;
  std::optional<std::string> get_error;

  services::external_http::ProviderEnv env(std::string origin) const {
    services::external_http::ProviderEnv e;
    auto self = *this;
    e.list_active_keys = [self](const std::string& profile) -> Result<std::vector<services::external_http::ActiveKey>> {
      if (profile.empty()) return fail("identifier_empty");
      if (self.list_error) return fail(*self.list_error);
      return self.active;
    };
    e.get_provider_key = [self](const std::string&, const std::string& provider,
                                const std::string& name) -> Result<std::string> {
      if (self.get_error) return fail(*self.get_error);
      auto it = self.secrets.find(provider + "/" + name);
      if (it == self.secrets.end()) return fail("secret_get_failed:No matching entry found in secure storage");
      return it->second;
    };
    e.origin = [origin](std::string_view) -> std::optional<std::string> { return origin; };
    return e;
  }

  static FakeKeys with(std::string provider, std::string secret) {
    FakeKeys k;
    k.active.push_back({provider, "main"});
    k.secrets[provider + "/main"] = std::move(secret);
    return k;
  }
};

// Runs one turn to its end and answers the emitted items as JSON lines.
inline std::vector<std::string> run_turn(const services::external_http::ExternalChatStartRequest& request,
                                         const services::external_http::ProviderEnv& env) {
  std::vector<std::string> lines;
  auto dialect = services::external_http::chat_dialect_for(request.provider_id);
  services::external_http::run_chat_stream(request, *dialect, env, [&](const services::external_http::NormalizedDelta& d) {
    lines.push_back(dump_compact(services::external_http::to_json(d)));
    return Status{};
  });
  return lines;
}

}  // namespace zv::testing
