// Web searches against loopback stand-ins for both providers: exact requests,
// golden normalised answers, and every failing status.
#include <gtest/gtest.h>

#include "fakes/fake_providers.h"
#include "services/external_http/brave_search.h"
#include "services/external_http/search.h"
#include "services/external_http/tavily_search.h"

namespace zv::services::external_http {
namespace {

using testing::FakeHttpServer;
using testing::FakeKeys;
using testing::HttpConnection;
using testing::HttpRequest;

ExternalSearchRequest search_request(std::string provider, std::string query = "rust ownership") {
  return {"p1", std::move(provider), std::move(query), Json::object({{"ignored", 1}})};
}

// The answer with the latency zeroed, which is the only value that varies.
std::string stable(const SearchOutcome& o) {
  if (!o) return dump_compact(to_error_value(o.error()));
  Json j = to_json(*o);
  EXPECT_TRUE(j["latencyMs"].is_number_unsigned());
  j["latencyMs"] = 0;
  return dump_compact(j);
}

std::vector<std::pair<std::string, std::string>> our_headers(const HttpRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "Content-Length") out.push_back(h);
  return out;
}

constexpr const char* kBraveAnswer = R"({
  "grounding": {"generic": [
    {"url": "https://Docs.Example.COM/a", "title": "First", "snippets": [null, "", "alpha", 7, {"z": 1, "a": [true]}]},
    {"url": "", "title": "dropped", "snippets": ["never"]},
    {"title": "no url", "snippets": ["never"]},
    {"url": "https://Docs.Example.COM/a", "title": "Repeat", "snippets": ["beta"]},
    {"url": "https://b.example/x", "snippets": ["gamma"]},
    {"url": "www.no-scheme.example/path"},
    {"url": "http://[2001:DB8:0:0:0:0:0:1]:8080/", "title": null},
    {"url": "https://münchen.example/", "title": ""}
  ]},
  "sources": {
    "https://Docs.Example.COM/a": {"title": "Meta A", "hostname": "docs.example.com", "age": ["2024-05-01", "3 days ago"]},
    "https://b.example/x": {"title": "Meta B", "age": []},
    "https://b.example/x": {"title": "Meta B later", "hostname": "", "age": []},
    "https://unused.example/": {"title": "never"}
  },
  "extra": {"ignored": true}
})";

TEST(BraveSearch, RequestAndGoldenAnswer) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.respond(200, kBraveAnswer, {{"Content-Type", "application/json"}, {"X-RateLimit-Remaining", "42"}});
  });
  auto out = brave_search::run_brave_search(search_request("brave_search"),
                                            FakeKeys::with("brave_search", "BSA-key").env(server.origin()));
  EXPECT_EQ(stable(out),
            R"({"shape":"chunks","providerId":"brave_search","query":"rust ownership","results":[)"
            R"({"publishedAt":"2024-05-01","sourceHost":"docs.example.com","title":"First","url":"https://Docs.Example.COM/a"},)"
            R"({"sourceHost":"","title":"Meta B later","url":"https://b.example/x"},)"
            R"({"sourceHost":"www.no-scheme.example/path","title":"www.no-scheme.example/path","url":"www.no-scheme.example/path"},)"
            R"({"sourceHost":"[2001:db8::1]","title":"http://[2001:DB8:0:0:0:0:0:1]:8080/","url":"http://[2001:DB8:0:0:0:0:0:1]:8080/"},)"
            R"({"sourceHost":"xn--mnchen-3ya.example","title":"","url":"https://münchen.example/"}],)"
            R"("chunks":[{"chunkIndex":2,"sourceUrl":"https://Docs.Example.COM/a","text":"alpha"},)"
            R"({"chunkIndex":3,"sourceUrl":"https://Docs.Example.COM/a","text":"7"},)"
            R"({"chunkIndex":4,"sourceUrl":"https://Docs.Example.COM/a","text":"{\"a\":[true],\"z\":1}"},)"
            R"({"chunkIndex":0,"sourceUrl":"https://Docs.Example.COM/a","text":"beta"},)"
            R"({"chunkIndex":0,"sourceUrl":"https://b.example/x","text":"gamma"}],)"
            R"("latencyMs":0,"usage":{"creditsConsumed":null,"rateLimitRemaining":42}})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/res/v1/llm/context");
  EXPECT_EQ(reqs[0].body, R"({"maximum_number_of_tokens":8192,"q":"rust ownership"})");
  EXPECT_EQ(our_headers(reqs[0]), (std::vector<std::pair<std::string, std::string>>{
                                      {"content-type", "application/json"},
                                      {"accept", "application/json"},
                                      {"x-subscription-token", "BSA-key"}}));
}

TEST(BraveSearch, RateLimitHeaderAndEmptyAnswers) {
  const std::pair<std::optional<std::string>, std::optional<uint64_t>> headers[] = {
      {"42", 42}, {"+5", 5}, {"1, 2", std::nullopt}, {" 42 ", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt}, {"18446744073709551616", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [value, want] : headers)
    EXPECT_EQ(brave_search::parse_rate_limit_remaining(value), want) << value.value_or("(absent)");

  for (std::string body : {"{}", R"({"sources":{"https://a/":{"title":"t"}}})", R"({"grounding":null})"}) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, body); });
    auto out = brave_search::run_brave_search(search_request("brave_search", ""),
                                              FakeKeys::with("brave_search", "k").env(server.origin()));
    EXPECT_EQ(stable(out), R"({"shape":"chunks","providerId":"brave_search","query":"","results":[],"chunks":[],"latencyMs":0,"usage":null})")
        << body;
    EXPECT_EQ(server.requests().at(0).body, R"({"maximum_number_of_tokens":8192,"q":""})");
  }
}

constexpr const char* kTavilyAnswer = R"({
  "query": "q", "response_time": 1.2,
  "results": [
    {"title": "One", "url": "https://A.example/1", "content": "first", "score": 0.98, "favicon": "https://a/f.ico", "published_date": "2024-01-02"},
    {"url": "https://A.example/1", "score": 1},
    {"title": "skipped", "url": ""},
    {"title": "Bare", "url": "example.org/no-scheme", "content": null, "favicon": ""}
  ],
  "usage": {"api_credits": 1}
})";

TEST(TavilySearch, RequestAndGoldenAnswer) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.respond(200, kTavilyAnswer, {{"Content-Type", "application/json; charset=utf-8"}});
  });
  auto out = tavily_search::run_tavily_search(search_request("tavily_search"),
                                              FakeKeys::with("tavily_search", "tvly-1").env(server.origin()));
  EXPECT_EQ(stable(out),
            R"({"shape":"snippets","providerId":"tavily_search","query":"rust ownership","results":[)"
            R"({"faviconUrl":"https://a/f.ico","providerScore":0.98,"publishedAt":"2024-01-02","snippet":"first","sourceHost":"a.example","title":"One","url":"https://A.example/1"},)"
            R"({"providerScore":1.0,"snippet":"","sourceHost":"a.example","title":"https://A.example/1","url":"https://A.example/1"},)"
            R"({"faviconUrl":"","snippet":"","sourceHost":"example.org/no-scheme","title":"Bare","url":"example.org/no-scheme"}],)"
            R"("latencyMs":0,"usage":{"creditsConsumed":1,"rateLimitRemaining":null}})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/search");
  EXPECT_EQ(reqs[0].body, R"({"include_favicon":true,"include_usage":true,"max_results":5,"query":"rust ownership"})");
  EXPECT_EQ(our_headers(reqs[0]), (std::vector<std::pair<std::string, std::string>>{
                                      {"content-type", "application/json"},
                                      {"accept", "application/json"},
                                      {"authorization", "Bearer tvly-1"}}));
}

TEST(TavilySearch, UsageAndUnreadableAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"results":[]})", R"("usage":null)"},
      {R"({"usage":null})", R"("usage":null)"},
      {R"({"usage":{}})", R"("usage":null)"},
      {R"({"usage":{"api_credits":1.5}})",
       R"("detail":"response JSON parse failure: invalid type: floating point `1.5`, expected u64 at line 1)"},
      {R"({"usage":{"api_credits":-2}})",
       R"("detail":"response JSON parse failure: invalid value: integer `-2`, expected u64 at line 1)"},
      {R"({"results":[{"url":"a","url":"b"}]})",
       R"("detail":"response JSON parse failure: duplicate field `url` at line 1)"},
      {R"({"results":{}})",
       R"("detail":"response JSON parse failure: invalid type: map, expected a sequence at line 1)"},
      {R"({"results":[5]})",
       R"("detail":"response JSON parse failure: invalid type: integer `5`, expected struct TavilyResultEntry at line 1)"},
      {"<html>busy</html>", R"("kind":"wire_format")"},
  };
  for (const auto& [body, want] : cases) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, body); });
    auto out = tavily_search::run_tavily_search(search_request("tavily_search"),
                                                FakeKeys::with("tavily_search", "k").env(server.origin()));
    EXPECT_NE(stable(out).find(want), std::string::npos) << body << " -> " << stable(out);
  }
}

TEST(SearchStatus, EveryStatusMapsByItsProvidersTable) {
  const std::string long_body(800, 'q');
  struct Case {
    const char* provider;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"brave_search", 401, {}, "", R"({"kind":"key_invalid","provider_id":"brave_search"})"},
      {"brave_search", 403, {}, "", R"({"kind":"key_invalid","provider_id":"brave_search"})"},
      {"brave_search", 402, {}, "", R"({"kind":"quota_exhausted","provider_id":"brave_search"})"},
      {"brave_search", 413, {}, "big", R"({"detail":"query exceeds /llm/context limits","kind":"query_invalid","provider_id":"brave_search"})"},
      {"brave_search", 429, {{"Retry-After", "12"}, {"X-RateLimit-Remaining", "0"}}, "",
       R"({"kind":"rate_limited","provider_id":"brave_search","retry_after_ms":12000})"},
      {"brave_search", 429, {{"Retry-After", "soon"}}, "", R"({"kind":"rate_limited","provider_id":"brave_search","retry_after_ms":null})"},
      {"brave_search", 400, {}, "bad", R"({"http_status":400,"kind":"transient","provider_id":"brave_search"})"},
      {"brave_search", 422, {}, "bad", R"({"http_status":422,"kind":"transient","provider_id":"brave_search"})"},
      {"brave_search", 529, {}, "", R"({"http_status":529,"kind":"transient","provider_id":"brave_search"})"},
      {"tavily_search", 401, {}, "", R"({"kind":"key_invalid","provider_id":"tavily_search"})"},
      {"tavily_search", 402, {}, "", R"({"kind":"quota_exhausted","provider_id":"tavily_search"})"},
      {"tavily_search", 422, {}, "", R"({"detail":"invalid query parameters","kind":"query_invalid","provider_id":"tavily_search"})"},
      {"tavily_search", 422, {}, long_body,
       R"({"detail":")" + std::string(500, 'q') + R"(","kind":"query_invalid","provider_id":"tavily_search"})"},
      {"tavily_search", 429, {}, "", R"({"kind":"rate_limited","provider_id":"tavily_search","retry_after_ms":null})"},
      {"tavily_search", 400, {}, "", R"({"http_status":400,"kind":"transient","provider_id":"tavily_search"})"},
      {"tavily_search", 500, {}, "", R"({"http_status":500,"kind":"transient","provider_id":"tavily_search"})"},
      {"tavily_search", 302, {{"Location", "http://127.0.0.1:1/"}}, "", R"({"http_status":302,"kind":"transient","provider_id":"tavily_search"})"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& conn) { conn.respond(c.status, c.body, c.headers); });
    auto out = run_search(search_request(c.provider), FakeKeys::with(c.provider, "k").env(server.origin()));
    EXPECT_EQ(stable(out), c.error) << c.provider << " " << c.status;
    EXPECT_EQ(server.requests().size(), 1u) << "exactly one request, never retried or redirected";
  }
}

TEST(SearchStatus, Latin1BodyIsDecodedByItsCharset) {
  std::string body = "{\"results\":[{\"url\":\"https://x.example/\",\"content\":\"caf\xE9 \x80\"}]}";
  FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.respond(200, body, {{"Content-Type", "application/json; charset=ISO-8859-1"}});
  });
  auto out = run_search(search_request("tavily_search"), FakeKeys::with("tavily_search", "k").env(server.origin()));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->results[0]["snippet"], "café €");
}

TEST(SearchDispatch, PipelineFailuresBeforeAnyRequest) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "{}"); });
  FakeKeys brave_only = FakeKeys::with("brave_search", "k");
  FakeKeys get_fails = FakeKeys::with("tavily_search", "k");
  get_fails.get_error = "secret_backend_error:locked";
  struct Case {
    ExternalSearchRequest request;
    FakeKeys keys;
    std::string error;
  };
  const Case cases[] = {
      {search_request("Brave_Search"), brave_only,
       R"({"detail":"external_search: provider 'Brave_Search' not wired","kind":"not_configured","provider_id":"Brave_Search"})"},
      {{"", "brave_search", "q", std::nullopt}, brave_only,
       R"({"detail":"list_active_keys failed: identifier_empty","kind":"not_configured","provider_id":"brave_search"})"},
      {search_request("tavily_search"), brave_only,
       R"({"detail":"no active key for tavily_search","kind":"not_configured","provider_id":"tavily_search"})"},
      {search_request("tavily_search"), get_fails,
       R"({"detail":"get_provider_key failed: secret_backend_error:locked","kind":"not_configured","provider_id":"tavily_search"})"},
      {search_request("brave_search"), FakeKeys::with("brave_search", "key\nX-Evil: 1"),
       R"({"detail":"provider key contains control characters (such as a line break); store it again without them","kind":"network","provider_id":"brave_search"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(stable(run_search(c.request, c.keys.env(server.origin()))), c.error);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zv::services::external_http
