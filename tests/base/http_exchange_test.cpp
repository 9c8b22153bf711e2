#include "base/http_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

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

// Bytes that reached the listening socket on `port` of this host and wait
// there unread (the kernel's receive queue of the server's side), read from
// /proc/net/tcp.
std::size_t unread_at(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::size_t total = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote, state, queues;
    fields >> slot >> local_address >> remote >> state >> queues;
    if (local_address != local || state != "01") continue;  // 01: established
    total += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return total;
}

// A stop asked while the connection stands up is honoured before the
// request is written, even when the connection is done in the same step as
// the stop and the next look for it is the last before the request: the
// request is not sent, and the outcome says so. The peer never accepts, so
// what it was sent waits in its queue, which tells when the request left.
// The stop is asked at each of the transfer's first ticks in turn until one
// comes after the request.
TEST(HttpExchange, AStopBeforeTheRequestIsWrittenKeepsItUnsent) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 128), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  bool reached_the_request = false;
  for (int at_tick = 1; at_tick <= 60 && !reached_the_request; ++at_tick) {
    SCOPED_TRACE(at_tick);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    int ticks = 0;
    bool stop = false;
    std::optional<bool> written_when_asked;
    request.on_tick = [&] {
      if (++ticks != at_tick) return;
      written_when_asked = unread_at(port) > 0;
      stop = true;
    };
    request.stop_when = [&stop] { return stop; };
    const auto before = unread_at(port);
    ASSERT_EQ(before, 0u);
    auto out = http_exchange(request, nullptr, [](const HttpHead&) { return true; }, [](std::string_view) { return true; });
    ASSERT_TRUE(written_when_asked.has_value()) << "the exchange ended before its tick";
    EXPECT_EQ(out.fault, HttpFault::Cancelled);
    if (*written_when_asked) {
      reached_the_request = true;
      EXPECT_TRUE(out.request_sent);
    } else {
      EXPECT_FALSE(out.request_sent);
    }
  }
  EXPECT_TRUE(reached_the_request);
  ::close(listener);
}

// An answer's head is read up to a bound, and one past it is named as such,
// whether it is one long line or many; a long head within the bound is read.
TEST(HttpExchange, AHeadPastItsBoundEndsTheExchangeNamed) {
  struct Case {
    const char* name;
    std::size_t lines;
    std::size_t line_bytes;
    bool read;
  } cases[] = {
      {"one line of 4 MiB", 1, 4u << 20, false},
      {"4,000 lines of 100 bytes", 4000, 100, false},
      {"150 lines of 1,000 bytes", 150, 1000, true},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const testing::HttpRequest&, HttpConnection& conn) {
      if (!conn.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n")) return;
      for (std::size_t i = 0; i < c.lines; ++i) {
        if (!conn.write("X-Pad-" + std::to_string(i) + ": " + std::string(c.line_bytes, 'a') + "\r\n")) return;
      }
      conn.write("\r\nok");
    });
    HttpRequest request;
    request.url = server.origin() + "/";
    request.connect_timeout_ms = 5000;
    Got got = fetch(request);
    if (c.read) {
      EXPECT_TRUE(got.outcome.ok()) << c.name << ": " << got.outcome.error;
      EXPECT_EQ(got.body, "ok") << c.name;
    } else {
      EXPECT_EQ(got.outcome.fault, HttpFault::Other) << c.name;
      EXPECT_EQ(got.outcome.error, "the answer's headers are longer than the 256 KiB read") << c.name;
      EXPECT_FALSE(got.outcome.got_head) << c.name;
    }
  }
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
