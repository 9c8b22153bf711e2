#include "base/http_exchange.h"

#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"

namespace zv::http {
namespace {

using testing::FakeHttpServer;
using testing::HttpConnection;

// What one exchange handed over.
struct Got {
  HttpOutcome outcome;
  long status = 0;
  std::optional<std::string> location;
  std::optional<std::string> where;  // the answering server's own mark
  std::string body;
};

Got fetch(const HttpRequest& request) {
  Got got;
  got.outcome = http_exchange(
      request, nullptr,
      [&](const HttpHead& head) {
        got.status = head.status;
        got.location = head.header("location");
        got.where = head.header("x-where");
        return true;
      },
      [&](std::string_view chunk) {
        got.body.append(chunk);
        return true;
      });
  return got;
}

// Redirects are followed only as far as a request allows, only to web
// schemes (https alone when asked), and the caller sees the final answer's
// head and body, never a hop's.
TEST(HttpExchange, FollowsRedirectsOnlyAsTheRequestAllows) {
  FakeHttpServer target([](const testing::HttpRequest&, HttpConnection& c) {
    c.respond(200, "landed", {{"X-Where", "target"}});
  });
  auto redirecting_to = [](std::string location) {
    return [location](const testing::HttpRequest&, HttpConnection& c) {
      c.respond(302, "moved", {{"Location", location}, {"X-Where", "hop"}});
    };
  };
  FakeHttpServer hop(redirecting_to(target.origin() + "/here"));
  FakeHttpServer two_hops(redirecting_to(hop.origin() + "/"));
  FakeHttpServer loop(redirecting_to("/again"));
  FakeHttpServer to_file(redirecting_to("file:///etc/passwd"));
  FakeHttpServer no_location([](const testing::HttpRequest&, HttpConnection& c) {
    c.respond(300, "choose", {{"X-Where", "choices"}});
  });

  struct Case {
    const char* name;
    std::string url;
    long max_redirects;
    bool https_only;
    HttpFault fault;
    long status;
    std::optional<std::string> where;
    std::string body;
    bool has_location;
  } cases[] = {
      {"not followed", hop.origin() + "/", 0, false, HttpFault::None, 302, "hop", "moved", true},
      {"one hop", hop.origin() + "/", 5, false, HttpFault::None, 200, "target", "landed", false},
      {"two hops", two_hops.origin() + "/", 2, false, HttpFault::None, 200, "target", "landed", false},
      {"more hops than allowed", two_hops.origin() + "/", 1, false, HttpFault::Other, 0, std::nullopt, "", false},
      {"endless loop", loop.origin() + "/", 3, false, HttpFault::Other, 0, std::nullopt, "", false},
      {"to a file", to_file.origin() + "/", 5, false, HttpFault::Other, 0, std::nullopt, "", false},
      {"3xx without a place", no_location.origin() + "/", 5, false, HttpFault::None, 300, "choices", "choose", false},
      {"plain http refused", target.origin() + "/", 0, true, HttpFault::Other, 0, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.max_redirects = c.max_redirects;
    request.https_only = c.https_only;
    Got got = fetch(request);
    EXPECT_EQ(got.outcome.fault, c.fault) << c.name << ": " << got.outcome.error;
    EXPECT_EQ(got.outcome.got_head, c.fault == HttpFault::None) << c.name;
    if (c.fault != HttpFault::None) {
      EXPECT_FALSE(got.outcome.error.empty()) << c.name;
    }
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.where, c.where) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
    EXPECT_EQ(got.location.has_value(), c.has_location) << c.name;
  }
  // The loop stopped at its limit: the first request and three hops.
  EXPECT_EQ(loop.requests().size(), 4u);
  // https alone: the plain address was never asked.
  EXPECT_EQ(target.requests().size(), 2u);
}

// A body of pieces (empty ones, ones larger than the client's buffer, joints
// falling anywhere) reaches the server as the same request as the body held
// whole: method, head and every byte.
TEST(HttpExchange, BodyOfPiecesIsSentAsTheWholeBody) {
  FakeHttpServer server([](const testing::HttpRequest&, HttpConnection& c) { c.respond(200, "ok"); });
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  const std::vector<std::string_view> pieces = {"{\"messages\":[", "", std::string_view(big).substr(0, 70001), ",",
                                                std::string_view(big).substr(70001), "", "]}"};
  std::string whole;
  for (auto p : pieces) whole += p;
  HttpRequest held;
  held.method = "POST";
  held.url = server.origin() + "/api/chat";
  held.headers = {"Content-Type: application/json"};
  held.body = whole;
  HttpRequest parts = held;
  parts.body.reset();
  parts.body_pieces = pieces;
  for (const auto* r : {&held, &parts}) {
    Got got = fetch(*r);
    EXPECT_TRUE(got.outcome.ok()) << got.outcome.error;
    EXPECT_EQ(got.body, "ok");
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, requests[0].method);
  EXPECT_EQ(requests[1].target, requests[0].target);
  EXPECT_EQ(requests[1].headers, requests[0].headers);
  EXPECT_EQ(requests[1].body.size(), whole.size());
  EXPECT_TRUE(requests[1].body == whole);
}

TEST(HttpExchange, ContentLengthOnlyWhenWellFormed) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {{{"Content-Length", "12"}}, 12},
      {{{"content-length", "0"}}, 0},
      {{{"CONTENT-LENGTH", "18446744073709551615"}}, UINT64_MAX},
      {{{"Content-Type", "text/plain"}, {"Content-Length", "7"}, {"Content-Length", "9"}}, 7},
      {{}, std::nullopt},
      {{{"Content-Length", ""}}, std::nullopt},
      {{{"Content-Length", "12a"}}, std::nullopt},
      {{{"Content-Length", "-1"}}, std::nullopt},
      {{{"Content-Length", "+5"}}, std::nullopt},
      {{{"Content-Length", "18446744073709551616"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    HttpHead head;
    head.headers = c.headers;
    EXPECT_EQ(head.content_length(), c.length) << (c.headers.empty() ? "none" : c.headers.back().second);
  }
}

}  // namespace
}  // namespace zv::http
