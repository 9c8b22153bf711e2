/*
 * Checks the probe that tells whether a provider accepts an API key, by pointing it at fake HTTP
 * servers instead of the provider's own origin. A probe sends one small request and turns the
 * answer into reachable, authentication failed or unreachable, together with the HTTP status if
 * one arrived. The tests cover the exact request for a range of providers, the reading of
 * statuses, redirects, missing or stalled answers, and keys or ids refused before anything is
 * sent. The last test checks the table of provider origins and the check for control characters in
 * keys.
 */
#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/provider_keys/probe.h"

namespace zv::services::provider_keys::probe {
namespace {

using testing::FakeHttpServer;
using testing::HttpConnection;
using testing::HttpRequest;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request headers apart from the transport's own Host and Content-Length.
Headers provider_headers(const HttpRequest& r) {
  Headers out;
  for (const auto& h : r.headers) {
    // The names are compared with exact case, and the order of the rest is kept, so comparing the
    // result with a list also checks the order in which headers were sent.
    if (h.first != "Host" && h.first != "Content-Length") out.push_back(h);
  }
  return out;
}

TEST(ValidationProbe, SendsExactlyTheProvidersRequest) {
  // Most rows carry the key in a header, but tavily_search puts it in the JSON body, whose text is
  // compared exactly, key order included.
  struct Case {
    std::string provider, method, target;
    Headers headers;
    std::string body;
  } cases[] = {
      {"openai", "GET", "/v1/models", {{"Authorization", "Bearer k-1"}}, ""},
      {"groq", "GET", "/openai/v1/models", {{"Authorization", "Bearer k-1"}}, ""},
      {"deepseek", "GET", "/models", {{"Authorization", "Bearer k-1"}}, ""},
      {"openrouter", "GET", "/api/v1/models", {{"Authorization", "Bearer k-1"}}, ""},
      {"google_ai_studio", "GET", "/v1beta/openai/models", {{"Authorization", "Bearer k-1"}}, ""},
      {"claude", "GET", "/v1/models", {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}}, ""},
      {"brave_search", "GET", "/res/v1/web/search?q=ping&count=1",
       {{"X-Subscription-Token", "k-1"}, {"Accept", "application/json"}}, ""},
      {"tavily_search", "POST", "/search", {{"Content-Type", "application/json"}},
       R"({"api_key":"k-1","max_results":1,"query":"ping"})"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([](const HttpRequest&, HttpConnection& conn) { conn.respond(200, "{}"); });
    // Only the origin is replaced; method, path, headers and body still come from the provider's
    // id.
    auto out = run_validation_probe(c.provider, "k-1", {.origin = server.origin()});
    EXPECT_EQ(out.status, ValidationStatus::Reachable) << c.provider;
    auto reqs = server.requests();
    // A fresh server for each row makes this count exact, and stopping here on a mismatch keeps
    // the index below in range.
    ASSERT_EQ(reqs.size(), 1u) << c.provider;
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(provider_headers(reqs[0]), c.headers) << c.provider;
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST(ValidationProbe, ClassifiesStatuses) {
  // Statuses 200 to 299 count as reachable, 401 and 403 as a refused key, and others such as 300
  // or 429 as unreachable. The exception is a 403 from xai whose body mentions credit or license
  // in any letter case: it counts as reachable. The same word in an openai 403 or an xai 401
  // changes nothing.
  struct Case {
    std::string provider;
    int status;
    std::string body;
    ValidationStatus expected;
  } cases[] = {
      {"openai", 200, "", ValidationStatus::Reachable},
      {"openai", 204, "", ValidationStatus::Reachable},
      {"openai", 299, "", ValidationStatus::Reachable},
      {"openai", 401, "", ValidationStatus::AuthFailed},
      {"openai", 403, "out of credit", ValidationStatus::AuthFailed},
      {"claude", 403, "", ValidationStatus::AuthFailed},
      {"openai", 300, "", ValidationStatus::Unreachable},
      {"openai", 404, "", ValidationStatus::Unreachable},
      {"openai", 429, "", ValidationStatus::Unreachable},
      {"openai", 500, "", ValidationStatus::Unreachable},
      {"xai", 403, "Your team has no CrEdIt", ValidationStatus::Reachable},
      {"xai", 403, "{\"error\":\"LICENSE required\"}", ValidationStatus::Reachable},
      {"xai", 403, "forbidden", ValidationStatus::AuthFailed},
      {"xai", 401, "credit", ValidationStatus::AuthFailed},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& conn) { conn.respond(c.status, c.body); });
    auto out = run_validation_probe(c.provider, "k", {.origin = server.origin()});
    EXPECT_EQ(out.status, c.expected) << c.provider << " " << c.status << " " << c.body;
    // The status is reported even when the verdict is unreachable, which tells a provider that
    // answered badly from one that did not answer.
    EXPECT_EQ(out.http_status, std::optional<uint16_t>(c.status)) << c.provider << " " << c.status;
  }
}

TEST(ValidationProbe, NeverFollowsRedirects) {
  // The target answers 200, so a probe that followed the redirect would come back reachable and
  // also leave a request on record here.
  FakeHttpServer elsewhere([](const HttpRequest&, HttpConnection& conn) { conn.respond(200); });
  for (int status : {301, 302, 307, 308}) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& conn) {
      conn.respond(status, "", {{"Location", elsewhere.origin() + "/steal"}});
    });
    // The first two send the key in headers of their own, the third in Authorization, so both ways
    // of carrying it are tried.
    for (std::string provider : {"claude", "brave_search", "openai"}) {
      auto out = run_validation_probe(provider, "k", {.origin = server.origin()});
      EXPECT_EQ(out.status, ValidationStatus::Unreachable) << status;
      EXPECT_EQ(out.http_status, std::optional<uint16_t>(status));
    }
  }
  // Looked at once after the loops, so it covers all twelve probes, four statuses with three
  // providers.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(ValidationProbe, NoAnswerMeansNoStatus) {
  // A provider that never answers within the time limit: whenever the limit
  // ends the wait, no status came.
  FakeHttpServer hanging([](const HttpRequest&, HttpConnection& conn) { conn.hold(5000); });
  // The server holds the connection for far longer than the 300 ms allowed, so the probe's own
  // limit ends the wait.
  auto slow = run_validation_probe("openai", "k", {.origin = hanging.origin(), .timeout_ms = 300});
  EXPECT_EQ(slow.status, ValidationStatus::Unreachable);
  EXPECT_FALSE(slow.http_status);

  // Headers, then a body that stalls and never completes: only an xai 403
  // waits for a body, and one that never completes counts as empty. The
  // server ends the stall by leaving, long before a limit no loaded machine
  // reaches, so the headers decide whatever the machine's speed.
  FakeHttpServer stalled([](const HttpRequest&, HttpConnection& conn) {
    // The part that does arrive contains the very word that would make an xai 403 reachable. The
    // refused-key verdict expected below therefore shows that an incomplete body is dropped, not
    // searched.
    conn.write("HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\ncredit");
    conn.hold(200);
  });
  for (const char* provider : {"xai", "openai"}) {
    auto out = run_validation_probe(provider, "k", {.origin = stalled.origin(), .timeout_ms = 60000});
    EXPECT_EQ(out.status, ValidationStatus::AuthFailed) << provider;
    EXPECT_EQ(out.http_status, std::optional<uint16_t>(403)) << provider;
  }

  // A closed port, an unknown or miscased id, a key that would break a header.
  EXPECT_FALSE(run_validation_probe("openai", "k", {.origin = "http://127.0.0.1:1"}).http_status);
  FakeHttpServer server([](const HttpRequest&, HttpConnection& conn) { conn.respond(200); });
  using P = std::pair<std::string, std::string>;
  // Ids are matched with exact case. The last key is built with an explicit length because a plain
  // literal would end at its zero byte; it is refused although this provider sends the key in the
  // body and not in a header.
  for (const auto& [provider, key] : {P{"OpenAI", "k"}, P{"nobody", "k"}, P{"openai", "k\r\nX-Evil: 1"},
                                      P{"tavily_search", std::string("k\0x", 3)}}) {
    auto out = run_validation_probe(provider, key, {.origin = server.origin()});
    EXPECT_EQ(out.status, ValidationStatus::Unreachable);
    EXPECT_FALSE(out.http_status);
  }
  // The server would have answered 200, so an empty record shows that these probes were turned
  // down before any request went out.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ProviderHosts, OneHttpsHostPerProvider) {
  for (std::string id : {"openai", "claude", "xai", "kimi", "groq", "deepseek", "cerebras", "mistral_ai", "openrouter",
                         "together_ai", "nvidia_build", "google_ai_studio", "brave_search", "tavily_search"}) {
    auto origin = provider_hosts::api_origin(id);
    ASSERT_TRUE(origin) << id;
    EXPECT_EQ(origin->rfind("https://", 0), 0u);
    // The scheme takes up the first 8 characters, so this search starts at the host and rules out
    // a path or a trailing slash.
    EXPECT_EQ(origin->find('/', 8), std::string::npos) << *origin;
  }
  EXPECT_FALSE(provider_hosts::api_origin("Claude"));
  // Space and tilde are the two ends of printable ASCII and pass; the tab below that range and
  // 0x7f just above it do not.
  EXPECT_FALSE(provider_hosts::key_has_control_characters("sk-ABC_123 ~"));
  EXPECT_TRUE(provider_hosts::key_has_control_characters("sk\t"));
  EXPECT_TRUE(provider_hosts::key_has_control_characters("sk\x7f"));
}

}  // namespace
}  // namespace zv::services::provider_keys::probe
