// The loopback client against crafted raw replies: exact request bytes, the
// reply cap, status line checks, chunked decoding and time-outs.
#include "services/ai_runtime/client.h"

#include <gtest/gtest.h>

#include "fakes/fake_runtime.h"

namespace zv::services::ai_runtime {
namespace {

using testing::FakeRuntimeServer;
using testing::Script;

// The header section ends at once and gives no length, so the body is whatever follows until the
// server closes the connection.
constexpr const char* kHead = "HTTP/1.1 200 OK\r\n\r\n";
// The first number bounds each single wait for data, the second the exchange as a whole.
constexpr ExchangeLimits kLimits{1200, 10000};

TEST(LoopbackClient, SendsTheExactGetAndPostBytes) {
  FakeRuntimeServer fake([](const testing::RecordedRequest&) { return Script::http(200, "{}"); });
  Endpoint ep{fake.port()};
  ASSERT_TRUE(request_localhost_raw_with_timeout(build_get_request("/api/tags"), kLimits, ep));
  // The body call takes no path and posts to /api/generate. Content-Length counts bytes, not
  // characters: the nine characters of this body make 10, since é takes two bytes in UTF-8.
  ASSERT_TRUE(request_localhost_with_body(R"({"a":"é"})", kLimits, ep));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].raw,
            "GET /api/tags HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reqs[1].raw,
            "POST /api/generate HTTP/1.1\r\nHost: 127.0.0.1:11434\r\nAccept: application/json\r\n"
            "Content-Type: application/json\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{\"a\":\"é\"}");
}

TEST(LoopbackClient, RefusedWhenNothingListens) {
  auto r = request_localhost_raw_with_timeout(build_get_request("/api/ps"), kLimits, Endpoint{testing::unused_port()});
  // Reading error() on a result that holds a value is undefined, so this assertion has to end the
  // test first.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RuntimeProbeError::ConnectionRefused);
  EXPECT_EQ(probe_error_name(r.error()), "ConnectionRefused");
}

TEST(LoopbackClient, AFullReplyOnAConnectionHeldOpenTimesOut) {
  // Without a length header only the close marks the end of the body. The "{}" arrives whole, but
  // the held connection leaves the client waiting until its 300 limit runs out.
  FakeRuntimeServer fake([](const testing::RecordedRequest&) { return Script().write(std::string(kHead) + "{}").hold(); });
  // Each wait for data is bounded, well within the whole exchange's time.
  auto r = request_localhost_raw_with_timeout(build_get_request("/api/ps"), {300, 10000}, Endpoint{fake.port()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RuntimeProbeError::Timeout);
}

// The cap covers the status line and headers as well as the body. The head here is 19 bytes, so a
// body of kReplyCap - 19 just fits, and one byte more turns the reply into InvalidHttp.
TEST(LoopbackClient, ReplyCapCountsEveryByteOnTheWire) {
  const std::string head = kHead;
  for (auto [extra, ok] : {std::pair{0, true}, std::pair{1, false}}) {
    std::string reply = head + std::string(kReplyCap - head.size() + extra, 'a');
    // The handler holds the reply by reference. The fake is declared after the string and so is
    // destroyed before it.
    FakeRuntimeServer fake([&](const testing::RecordedRequest&) { return Script().drip(reply, 100000, 0); });
    auto r = request_localhost_raw_with_timeout(build_get_request("/"), {2000, 10000}, Endpoint{fake.port()});
    EXPECT_EQ(r.has_value(), ok) << extra;
    if (ok) EXPECT_EQ(r->size(), kReplyCap - head.size());
    else EXPECT_EQ(r.error(), RuntimeProbeError::InvalidHttp);
  }
}

// An empty body is not the same as nullopt: "" expects success with zero bytes, as for a 200 reply
// that ends after its headers.
struct ReplyCase {
  std::string reply;
  std::optional<std::string> body;  // nullopt: InvalidHttp
};

TEST(LoopbackClient, ParsesRepliesByItsRules) {
  // The status must be 200 under an uppercase HTTP/1.0 or HTTP/1.1, with any reason phrase; bare
  // line feeds and a body that is not UTF-8 are refused. Chunk sizes are hexadecimal in either
  // case, so A and a both mean 10, and an extension after ";" is ignored. The two bytes after a
  // chunk's data are skipped unread, as "XY" shows. A closing zero chunk is required, though not
  // the blank line after it. The size 10000000000000000 is 2^64 and overflows 64 bits.
  const std::vector<ReplyCase> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"HTTP/1.0 200 whatever\r\n\r\nbody", "body"},
      {"HTTP/1.1 200 OK\r\n\r\n", ""},
      {"HTTP/1.1 404 Not Found\r\n\r\n404 page not found", std::nullopt},
      {"HTTP/2 200\r\n\r\n{}", std::nullopt},
      {"http/1.1 200 OK\r\n\r\n{}", std::nullopt},
      {"HTTP/1.1 301 Moved\r\nLocation: http://example.invalid/\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\n\n{}", std::nullopt},
      {"HTT", std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\n\xff\xfe", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n", "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n+0\r\n\r\n", "0123456789"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789XY0\r\n", "0123456789"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx\r\n0\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nhello\r\n\r\n0\r\n\r\n", "hello\r\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_reply(c.reply);
    // This asks whether a body is expected at all, not whether it has text, so the empty body
    // takes the success branch.
    if (c.body) {
      ASSERT_TRUE(r) << c.reply;
      EXPECT_EQ(*r, *c.body) << c.reply;
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error(), RuntimeProbeError::InvalidHttp) << c.reply;
    }
  }
}

TEST(LoopbackClient, ChunkedReplySplitAcrossManyWrites) {
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + testing::chunk("{\"models\":") +
                      testing::chunk("[]}") + testing::kLastChunk;
  // Three bytes go out at a time, so size lines, data and line ends are cut across reads. The
  // decoder must give the same 13 bytes as if the two chunks had come whole.
  FakeRuntimeServer fake([&](const testing::RecordedRequest&) { return Script().drip(reply, 3, 1); });
  auto r = request_localhost_raw_with_timeout(build_get_request("/api/ps"), kLimits, Endpoint{fake.port()});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "{\"models\":[]}");
}

}  // namespace
}  // namespace zv::services::ai_runtime
