/*
 * Runs the two search adapters against a scripted local HTTP server and checks how their different
 * answers are brought into one response shape. The helper `search` stores a key, starts the
 * server, calls the adapter for the given provider and returns its outcome with the recorded
 * requests. The tests compare compact JSON text, with the latency zeroed because it differs from
 * run to run. They cover the normalised results, the mapping of statuses and unreadable bodies to
 * error kinds, key lookup, and the external_search command.
 */
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/fake_http_server.h"
#include "fakes/provider_keys_fixture.h"
#include "fakes/temp_dir.h"
#include "services/external_http/brave_search.h"
#include "services/external_http/tavily_search.h"

namespace zv::services::external_http {
namespace {

using testing::FakeHttpServer;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::TempDir;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Keeps the adapter's response or error together with what the server saw, so that a test can
// check both sides of one call.
struct SearchRun {
  SearchOutcome outcome;
  std::vector<HttpRequest> requests;
};

// Performs one search with a directory and server of its own. Any provider name other than
// "brave_search" goes to the Tavily adapter. The stored key is "key-" plus the provider name,
// which the header checks rely on.
SearchRun search(std::string_view provider, FakeHttpServer::Script script, std::string query = "q",
                 bool with_key = true) {
  TempDir dir;
  if (with_key) testing::store_active_key(dir.path(), "p1", std::string(provider), "key-" + std::string(provider));
  FakeHttpServer server(std::move(script));
  SearchRequest r{"p1", std::string(provider), std::move(query)};
  SearchOptions o{.origin = server.origin()};
  // The requests start out empty and are filled in from the server once the adapter has returned.
  SearchRun run{provider == "brave_search" ? brave_search::run_brave_search(dir.path(), r, o)
                                           : tavily_search::run_tavily_search(dir.path(), r, o),
                {}};
  run.requests = server.requests();
  return run;
}

FakeHttpServer::Script answer(int status, std::string body, Headers headers = {}) {
  return [=](const HttpRequest&, HttpConnection& c) { c.respond(status, body, headers); };
}

// The answer without its measured latency.
std::string without_latency(const SearchAdapterResponse& r) {
  // The field is overwritten and not removed, so the expected text still proves that it is present
  // and where it stands.
  Json j = r.to_json();
  j["latencyMs"] = 0;
  return dump_compact(j);
}

TEST(BraveSearch, NormalisesSourcesAndChunks) {
  // Each entry tests one rule. The first mixes snippet types, the third repeats its URL, and the
  // next two have no usable URL and are lost with their snippets. The others have no scheme, a
  // punycode host and a non-ASCII host. One source has an empty hostname and age list, and the
  // last source matches no entry.
  const std::string body = R"({
    "grounding": {"generic": [
      {"url": "https://Example.COM/a", "title": "First", "snippets": [null, "", "text one", 7, {"k": [1, "v"]}]},
      {"url": "https://example.com/b", "snippets": ["b text"]},
      {"url": "https://Example.COM/a", "title": "Repeat", "snippets": ["again"]},
      {"title": "no url", "snippets": ["lost"]},
      {"url": "", "snippets": ["lost too"]},
      {"url": "bare.host/path", "snippets": []},
      {"url": "https://xn--bcher-kva.example/", "title": "x"},
      {"url": "https://b\u00fccher.example/p"}
    ]},
    "sources": {
      "https://Example.COM/a": {"title": "Meta", "hostname": "example.com", "age": ["2024-01-02", "old"]},
      "https://example.com/b": {"title": "B meta", "hostname": "", "age": []},
      "https://unused.example/": {"title": "never"}
    },
    "extra": true
  })";
  // An empty query is not refused: it is sent as it is and returned in the response.
  auto run = search("brave_search", answer(200, body, {{"X-RateLimit-Remaining", "42"}}), "");
  ASSERT_TRUE(run.outcome) << dump_compact(run.outcome.error().to_json());
  // Titles come from the entry, then from its source, then from the URL. An empty hostname from
  // the source is kept and not worked out from the URL. A repeated URL adds no second result, but
  // its snippets still become chunks. The chunk index is the position in the snippet list, so
  // after a null and an empty string "text one" has index 2; numbers and objects are turned into
  // JSON text.
  EXPECT_EQ(without_latency(*run.outcome),
            R"({"shape":"chunks","providerId":"brave_search","query":"","results":[)"
            R"({"publishedAt":"2024-01-02","sourceHost":"example.com","title":"First","url":"https://Example.COM/a"},)"
            R"({"sourceHost":"","title":"B meta","url":"https://example.com/b"},)"
            R"({"sourceHost":"bare.host/path","title":"bare.host/path","url":"bare.host/path"},)"
            R"({"sourceHost":"xn--bcher-kva.example","title":"x","url":"https://xn--bcher-kva.example/"},)"
            R"({"sourceHost":"xn--bcher-kva.example","title":"https://bücher.example/p","url":"https://bücher.example/p"}],)"
            R"("chunks":[{"chunkIndex":2,"sourceUrl":"https://Example.COM/a","text":"text one"},)"
            R"({"chunkIndex":3,"sourceUrl":"https://Example.COM/a","text":"7"},)"
            R"({"chunkIndex":4,"sourceUrl":"https://Example.COM/a","text":"{\"k\":[1,\"v\"]}"},)"
            R"({"chunkIndex":0,"sourceUrl":"https://example.com/b","text":"b text"},)"
            R"({"chunkIndex":0,"sourceUrl":"https://Example.COM/a","text":"again"}],)"
            R"("latencyMs":0,"usage":{"creditsConsumed":null,"rateLimitRemaining":42}})");
  ASSERT_EQ(run.requests.size(), 1u);
  const auto& sent = run.requests[0];
  EXPECT_EQ(sent.target, "/res/v1/llm/context");
  EXPECT_EQ(sent.body, R"({"maximum_number_of_tokens":8192,"q":""})");
  Headers headers;
  // These two depend on the server's address and on the body. The others, with the key in
  // x-subscription-token, must match in full and in order.
  for (const auto& h : sent.headers) {
    if (h.first != "Host" && h.first != "Content-Length") headers.push_back(h);
  }
  EXPECT_EQ(headers, (Headers{{"content-type", "application/json"},
                              {"accept", "application/json"},
                              {"x-subscription-token", "key-brave_search"}}));
}

// A leading plus is accepted, so "+7" gives 7. A list, an inner blank, a minus sign or a number
// too large for 64 bits makes the whole usage null, and the search itself still succeeds.
TEST(BraveSearch, RateLimitHeaderAndEmptyAnswers) {
  for (auto [header, usage] : {std::pair<std::string, std::string>{"+7", R"({"creditsConsumed":null,"rateLimitRemaining":7})"},
                               {"1, 2", "null"},
                               {"5 6", "null"},
                               {"-1", "null"},
                               {"18446744073709551616", "null"}}) {
    // The body has a source but no grounding. Sources merely add details to entries, so both lists
    // come out empty.
    auto run = search("brave_search", answer(200, R"({"sources":{"https://a.example/":{}}})", {{"x-ratelimit-remaining", header}}));
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(dump_compact(run.outcome->to_json()["usage"]), usage) << header;
    EXPECT_EQ(dump_compact(run.outcome->to_json()["results"]), "[]");
    EXPECT_EQ(dump_compact(run.outcome->to_json()["chunks"]), "[]");
    EXPECT_FALSE(run.outcome->to_json().contains("tokenBudgetUsed"));
  }
  // Blanks around the value never survive the wire; given directly, they are refused.
  EXPECT_EQ(brave_search::parse_rate_limit_remaining(" 5"), std::nullopt);
  EXPECT_EQ(brave_search::parse_rate_limit_remaining(""), std::nullopt);
  // The largest 64-bit value is still read, while the one just above it, 18446744073709551616, was
  // refused in the loop above.
  EXPECT_EQ(brave_search::parse_rate_limit_remaining("18446744073709551615"), UINT64_MAX);
}

TEST(TavilySearch, NormalisesPages) {
  // The pages differ in what they leave out. A title that is not there falls back to the URL, but
  // an empty one stays empty. Absent content becomes an empty snippet, and a page with an empty
  // URL is skipped.
  const std::string body = R"({"results":[
      {"title":"T","url":"https://Docs.Example.org:8443/x","content":"extract","score":0.87,"favicon":"https://f/i.ico","published_date":"2024-05-01"},
      {"url":"https://docs.example.org:8443/x"},
      {"title":"","url":"noscheme.example/path","content":""},
      {"title":"skipped","url":""},
      {"title":"v4","url":"http://0x7f.1/"}
    ],"usage":{"api_credits":1},"answer":null})";
  auto run = search("tavily_search", answer(200, body), "what is x");
  ASSERT_TRUE(run.outcome) << dump_compact(run.outcome.error().to_json());
  // The host is normalised while the URL is passed on untouched: "Docs.Example.org:8443" gives
  // docs.example.org, and "0x7f.1" gives 127.0.0.1. Score, icon and date are left out when the
  // page has none, and api_credits 1 becomes creditsConsumed.
  EXPECT_EQ(without_latency(*run.outcome),
            R"({"shape":"snippets","providerId":"tavily_search","query":"what is x","results":[)"
            R"({"faviconUrl":"https://f/i.ico","providerScore":0.87,"publishedAt":"2024-05-01","snippet":"extract","sourceHost":"docs.example.org","title":"T","url":"https://Docs.Example.org:8443/x"},)"
            R"({"snippet":"","sourceHost":"docs.example.org","title":"https://docs.example.org:8443/x","url":"https://docs.example.org:8443/x"},)"
            R"({"snippet":"","sourceHost":"noscheme.example/path","title":"","url":"noscheme.example/path"},)"
            R"({"snippet":"","sourceHost":"127.0.0.1","title":"v4","url":"http://0x7f.1/"}],)"
            R"("latencyMs":0,"usage":{"creditsConsumed":1,"rateLimitRemaining":null}})");
  // at() throws when no request was recorded, so the test fails there instead of reading past the
  // end of the list.
  const auto& sent = run.requests.at(0);
  EXPECT_EQ(sent.target, "/search");
  EXPECT_EQ(sent.body, R"({"include_favicon":true,"include_usage":true,"max_results":5,"query":"what is x"})");
  EXPECT_EQ(sent.header("authorization"), "Bearer key-tavily_search");
  // The key belongs in the authorization header alone and must not be repeated in the body.
  EXPECT_EQ(sent.body.find("key-tavily"), std::string::npos);

  // A null usage, an empty one and none at all must all be reported as null, not as an object of
  // nulls.
  for (std::string usage : {R"("usage":null)", R"("usage":{})", R"("x":1)"}) {
    auto r = search("tavily_search", answer(200, "{\"results\":[]," + usage + "}"));
    ASSERT_TRUE(r.outcome) << usage;
    EXPECT_TRUE(r.outcome->to_json()["usage"].is_null()) << usage;
  }
}

// A query holding a NUL (the user's message with the filter off) reaches
// either search provider with U+FFFD in its place.
TEST(SearchAdapters, ANulInTheQueryLeavesAsTheReplacementCharacter) {
  using namespace std::string_literals;
  for (std::string provider : {"brave_search", "tavily_search"}) {
    // The status 500 makes the search fail, which does not matter here: the request was recorded
    // before the answer was given.
    auto run = search(provider, answer(500, ""), "x\0y"s);
    ASSERT_EQ(run.requests.size(), 1u) << provider;
    const std::string& body = run.requests[0].body;
    EXPECT_EQ(body.find("\\u0000"), std::string::npos) << provider << ": " << body;
    EXPECT_NE(body.find("\"x\xEF\xBF\xBDy\""), std::string::npos) << provider << ": " << body;
  }
}

// The same status can mean different things: an empty 422 from Tavily gets a fixed detail, and one
// with a body quotes its first 500 characters. Retry-After is turned into milliseconds, " 2 " into
// 2000 and "+4" into 4000, while "soon" gives null. The 302 must come back as a status; had the
// redirect been followed, its dead target would have given a network error.
TEST(SearchAdapters, StatusesAndUnreadableAnswers) {
  std::string long_body(800, 'z');
  struct Case {
    std::string provider;
    int status;
    std::string body;
    Headers headers;
    std::string error;
  } cases[] = {
      {"brave_search", 401, "", {}, R"({"kind":"key_invalid","provider_id":"brave_search"})"},
      {"brave_search", 402, "", {}, R"({"kind":"quota_exhausted","provider_id":"brave_search"})"},
      {"brave_search", 413, "", {}, R"({"kind":"query_invalid","provider_id":"brave_search","detail":"query exceeds /llm/context limits"})"},
      {"brave_search", 429, "", {{"Retry-After", " 2 "}}, R"({"kind":"rate_limited","provider_id":"brave_search","retry_after_ms":2000})"},
      {"brave_search", 429, "", {{"Retry-After", "soon"}}, R"({"kind":"rate_limited","provider_id":"brave_search","retry_after_ms":null})"},
      {"brave_search", 400, "bad", {}, R"({"kind":"transient","provider_id":"brave_search","http_status":400})"},
      {"brave_search", 529, "", {}, R"({"kind":"transient","provider_id":"brave_search","http_status":529})"},
      {"brave_search", 302, "", {{"Location", "http://127.0.0.1:1/"}}, R"({"kind":"transient","provider_id":"brave_search","http_status":302})"},
      {"tavily_search", 403, "", {}, R"({"kind":"key_invalid","provider_id":"tavily_search"})"},
      {"tavily_search", 422, "", {}, R"({"kind":"query_invalid","provider_id":"tavily_search","detail":"invalid query parameters"})"},
      {"tavily_search", 422, long_body, {}, R"({"kind":"query_invalid","provider_id":"tavily_search","detail":")" + std::string(500, 'z') + "\"}"},
      {"tavily_search", 429, "", {{"Retry-After", "+4"}}, R"({"kind":"rate_limited","provider_id":"tavily_search","retry_after_ms":4000})"},
      {"tavily_search", 400, "", {}, R"({"kind":"transient","provider_id":"tavily_search","http_status":400})"},
  };
  for (const auto& c : cases) {
    auto run = search(c.provider, answer(c.status, c.body, c.headers));
    ASSERT_FALSE(run.outcome) << c.provider << " " << c.status;
    EXPECT_EQ(dump_compact(run.outcome.error().to_json()), c.error);
  }
  // Bodies sent with status 200 that cannot be read. Only part of the detail is given, since the
  // rest may be the parser's wording.
  struct Bad {
    std::string provider, body, detail_part;
  } bad[] = {
      {"brave_search", "not json", "response JSON parse failure: "},
      {"brave_search", R"({"sources":{"u":{"age":"2024"}}})", "expected a sequence"},
      {"brave_search", R"({"grounding":{"generic":[5]}})", "struct BraveGroundingEntry"},
      {"tavily_search", R"({"usage":{"api_credits":1.5}})", "expected u64"},
      {"tavily_search", R"({"results":"x"})", "response JSON parse failure: "},
      {"tavily_search", R"([])", "struct TavilySearchResponse"},
      // A key given twice makes the whole answer unreadable.
      {"brave_search", R"({"grounding":{"generic":[]},"grounding":{"generic":[]}})", "duplicate field `grounding`"},
      {"brave_search", R"({"grounding":{"generic":[{"url":"https://a.example/","url":"https://b.example/"}]}})",
       "duplicate field `url`"},
      {"brave_search", R"({"sources":{"https://a.example/":{"title":"a","title":"b"}}})", "duplicate field `title`"},
      {"tavily_search", R"({"results":[],"results":[]})", "duplicate field `results`"},
      {"tavily_search", R"({"results":[{"url":"u","title":"t","title":"t"}]})", "duplicate field `title`"},
  };
  for (const auto& b : bad) {
    auto run = search(b.provider, answer(200, b.body));
    ASSERT_FALSE(run.outcome) << b.body;
    // Position 1 is directly after the opening brace, so this also checks that `kind` is the first
    // key of the error.
    EXPECT_EQ(dump_compact(run.outcome.error().to_json()).find(R"("kind":"wire_format")"), 1u) << b.body;
    EXPECT_NE(run.outcome.error().detail.find(b.detail_part), std::string::npos) << run.outcome.error().detail;
  }
}

// `sources` is a map keyed by URL, not a record with fixed fields. The duplicate check that
// rejects a second `title` therefore does not apply to its keys.
TEST(BraveSearch, ASourceUrlNamedTwiceIsNoRepeatedKey) {
  auto run = search("brave_search", answer(200, R"({"sources":{"https://a.example/":{"title":"a"},"https://a.example/":{"title":"b"}}})"));
  // The message reads the error only if the expectation fails, so a successful outcome is never
  // asked for one.
  EXPECT_TRUE(run.outcome) << run.outcome.error().detail;
}

TEST(SearchAdapters, KeyLookupFailures) {
  // The server would give a 200 answer, so the failure can only come from the key lookup. The
  // empty request list confirms that nothing was sent.
  auto no_key = search("tavily_search", answer(200, "{}"), "q", false);
  EXPECT_EQ(dump_compact(no_key.outcome.error().to_json()),
            R"({"kind":"not_configured","provider_id":"tavily_search","detail":"no active key for tavily_search"})");
  EXPECT_TRUE(no_key.requests.empty());

  TempDir dir;
  testing::store_active_key(dir.path(), "p1", "brave_search", "k");
  // Called directly because `search` points the adapter at its own running server, and this case
  // needs an address where nobody answers. Only the kind is compared, as the wording depends on
  // the system.
  auto down = brave_search::run_brave_search(dir.path(), {"p1", "brave_search", "q"}, {.origin = "http://127.0.0.1:1"});
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, AdapterError::Kind::Network);
}

TEST(ExternalSearch, CommandDispatchAndErrors) {
  testing::FakeApp f;
  auto call = [&](Json req) { return f.call("external_search", Json{{"request", std::move(req)}}); };
  // The provider id is matched with its case, and the error repeats the spelling the caller used.
  auto wrong = call({{"profileId", "p1"}, {"providerId", "Brave_Search"}, {"query", "x"}});
  EXPECT_EQ(dump_compact(wrong.error()),
            R"({"detail":"external_search: provider 'Brave_Search' not wired","kind":"not_configured","provider_id":"Brave_Search"})");
  // An empty profile id is refused as a bad argument, in a plain string and not in the error
  // object seen above. The odd `options` value is not what gets reported.
  auto empty = call({{"profileId", ""}, {"providerId", "brave_search"}, {"query", "x"}, {"options", 5}});
  EXPECT_EQ(empty.error(), "invalid args `request` for command `external_search`: profile id is empty");
  EXPECT_EQ(call({{"profileId", "p1"}, {"providerId", "brave_search"}}).error(),
            "invalid args `request` for command `external_search`: missing field `query`");
  // A request is an object; the array form of a record is refused.
  EXPECT_EQ(call(Json::array({"p1", "brave_search", "x"})).error(),
            "invalid args `request` for command `external_search`: invalid type: sequence, expected struct "
            "ExternalSearchRequest");
}

}  // namespace
}  // namespace zv::services::external_http
