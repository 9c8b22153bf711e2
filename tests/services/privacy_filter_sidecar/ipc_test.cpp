/*
 * Checks how the sidecar client talks to its child process, from the frames on the wire to the
 * text the child prints. The exchange tests send one request to a fake server that plays back a
 * prepared reply, and compare either the error string or a debug rendering of the typed reply.
 * Reply decoding and the port greeting are then tested on plain strings, with no connection. The
 * last test pushes diagnostics through two real pipes, where a writer thread, the forwarder and a
 * reader thread must run at the same time.
 */
#include "services/privacy_filter_sidecar/ipc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "fakes/fake_sidecar_server.h"
#include "services/privacy_filter_sidecar/process.h"

namespace zv::services::privacy_filter_sidecar {
namespace {

using namespace std::chrono_literals;
using zv::testing::FakeSidecarServer;

TEST(SidecarIpc, RequestFramesAreCompactWithTypeFirst) {
  // The reply has another type and another request id than the request, and is still returned as
  // it came: matching the two is not the work of send_request.
  FakeSidecarServer server(FakeSidecarServer::frame(R"({"request_id":"x","type":"warmup_response","target":"t","status":"ready"})"));
  auto r = ipc::send_request(server.port(), scrub_request("id-1", "gliner_multi_pii_v1", "a \"b\"\n"), 2s);
  ASSERT_TRUE(r) << r.error();
  // Compared as one string, so key order, spacing and the escapes for the quotes and the newline
  // all count.
  EXPECT_EQ(server.request(), R"({"type":"scrub_request","request_id":"id-1","scrubber_model":"gliner_multi_pii_v1","text":"a \"b\"\n"})");
  EXPECT_EQ(debug_render(*r), R"(WarmupResponse {request_id: "x", target: "t", status: "ready"})");
}

TEST(SidecarIpc, ExchangeFailures) {
  struct Case {
    const char* name;
    // An empty string makes the server close with nothing sent. An absent reply would leave it
    // silent instead, as in the timeout check further down.
    std::optional<std::string> reply;
    std::string error;  // prefix
  };
  std::string at_cap_body(ipc::kMaxReplyBytes, ' ');
  // A frame is a four-byte big-endian length, then the body. Cutting the second row to 10 bytes
  // leaves the length and 6 of the 16 body bytes. The bytes 01 00 00 01 read as 16777217 and come
  // without a body, so that row must fail on the length alone, or it would report an early eof. A
  // zero length is a valid frame whose empty body fails only in the JSON parser.
  const std::vector<Case> cases = {
      {"closed without reply", std::string(), "read len: early eof"},
      {"closed mid body", FakeSidecarServer::frame("{\"type\":\"error\"}").substr(0, 10), "read body: early eof"},
      {"over the cap", std::string("\x01\x00\x00\x01", 4), "response too large: 16777217 bytes"},
      {"zero length", std::string(4, '\0'), "deserialize: "},
      {"not JSON", FakeSidecarServer::frame("{nope"), "deserialize: "},
      {"trailing data", FakeSidecarServer::frame(R"({"type":"error","code":"c","message":"m"} x)"), "deserialize: "},
      {"no type", FakeSidecarServer::frame(R"({"code":"c","message":"m"})"), "deserialize: missing field `type`"},
      {"negative start",
       FakeSidecarServer::frame(
           R"({"type":"scrub_response","request_id":"r","spans":[{"category":"P","start":-1,"end":2,"confidence":1}]})"),
       "deserialize: invalid value: integer `-1`"},
      {"numeric request id", FakeSidecarServer::frame(R"({"type":"error","request_id":5,"code":"c","message":"m"})"),
       "deserialize: invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    FakeSidecarServer server(c.reply);
    auto r = ipc::send_request(server.port(), health_check("h"), 5s);
    ASSERT_FALSE(r) << c.name;
    // rfind from position 0 can only match at the start, which makes this a prefix test; the
    // parser's own wording after the prefix stays free to change.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
  }
  {
    // The server stays silent well beyond the 300ms limit, so the client's clock ends the wait.
    // Were the server to close first, the error would be an early eof.
    FakeSidecarServer silent(std::nullopt, 1500);
    auto r = ipc::send_request(silent.port(), health_check("h"), 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timeout after 300ms");
  }
  // A port number taken from a server that is destroyed at the end of the block, so that the next
  // connect finds no listener there.
  uint16_t closed_port;
  {
    FakeSidecarServer gone{std::string()};
    closed_port = gone.port();
    (void)ipc::send_request_raw(closed_port, health_check("h"), 1s);
  }
  auto refused = ipc::send_request(closed_port, health_check("h"), 1s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("connect: ", 0), 0u) << refused.error();
}

TEST(SidecarIpc, ReplyAtTheCapIsReadAndShutdownReadsNothing) {
  std::string body = R"({"type":"error","request_id":null,"code":"c","message":"m"})";
  // Spaces after a JSON value are still valid JSON, so padding brings the body to exactly the cap
  // without changing its meaning. Other trailing text is refused, as the row with the stray x
  // shows.
  body.resize(ipc::kMaxReplyBytes, ' ');
  FakeSidecarServer big(FakeSidecarServer::frame(body));
  auto r = ipc::send_request(big.port(), health_check("h"), 10s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(debug_render(*r), R"(Error {request_id: None, code: "c", message: "m"})");

  // This server sends nothing for longer than the 500ms limit, so success here means the shutdown
  // call did not wait for a reply. The response it returns is filled in on the client's side.
  FakeSidecarServer mute(std::nullopt, 2000);
  auto s = ipc::send_request(mute.port(), shutdown_request(), 500ms);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(debug_render(*s), R"(HealthCheckResponse {request_id: "shutdown", status: "ok", loaded_models: []})");
}

TEST(SidecarTypes, RepliesReadLeniently) {
  // The keys are out of order, the type is not first, and unknown keys stand at both levels. The
  // whole number given as confidence is read as 1.0.
  auto r = response_from_json(Json::parse(
      R"({"spans":[{"end":5,"extra":1,"confidence":1,"category":"PERSON","start":0}],"type":"scrub_response","request_id":"other","x":[]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(debug_render(*r),
            R"(ScrubResponse {request_id: "other", spans: [DetectedSpan {category: "PERSON", start: 0, end: 5, confidence: 1.0}]})");
  // The leniency does not reach offsets: 1.0 is refused as a start although its value is whole.
  EXPECT_FALSE(response_from_json(Json::parse(R"({"type":"scrub_response","request_id":"r","spans":[{"category":"P","start":1.0,"end":2,"confidence":1}]})")));
  EXPECT_TRUE(response_from_json(Json::parse(R"({"type":"error","code":"c","message":"m"})")));
  auto unknown = response_from_json(Json::parse(R"({"type":"nope"})"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().rfind("unknown variant `nope`", 0), 0u);
}

TEST(SidecarGreeting, ParsesOnlyPortLines) {
  struct Case {
    std::string line;
    std::optional<uint16_t> port;
    std::string error;
  };
  // Outer whitespace is trimmed, then the text must begin with PORT and a space, in capitals. All
  // that follows is read as one 16-bit number: a plus sign and 0 pass, 70000 exceeds 65535, and
  // the space inside 87 65 counts as an invalid digit.
  const std::vector<Case> cases = {
      {"PORT 8765\n", 8765, ""},
      {"  PORT 8765  \r\n", 8765, ""},
      {"PORT +8765", 8765, ""},
      {"PORT 0", 0, ""},
      {"PORT", std::nullopt, "sidecar greeting malformed: \"PORT\""},
      {"PORT:8765", std::nullopt, "sidecar greeting malformed: \"PORT:8765\""},
      {"port 8765", std::nullopt, "sidecar greeting malformed: \"port 8765\""},
      {"", std::nullopt, "sidecar greeting malformed: \"\""},
      {"PORT 70000", std::nullopt, "sidecar port parse: number too large to fit in target type"},
      {"PORT 87 65", std::nullopt, "sidecar port parse: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = process::parse_greeting(c.line);
    // A row without a port expects a failure, and its error is compared whole.
    if (c.port) {
      ASSERT_TRUE(r) << c.line << ": " << r.error();
      EXPECT_EQ(*r, *c.port);
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter_sidecar

// The child's diagnostics are forwarded a line at a time; a line without end
// is cut at its bound and the rest of it never held.
TEST(SidecarDiagnostics, ForwardedLinesAreBounded) {
  namespace proc = zv::services::privacy_filter_sidecar::process;
  // Three times the bound, so the cut falls well inside the line. The row that uses it also
  // expects the next line to arrive intact, after a single note about the cut.
  const std::string long_line(proc::kMaxForwardedLine * 3, 'x');
  // A carriage return just before the newline belongs to the line ending and is dropped, while one
  // inside a line is escaped. In the last row the literal is split before the d because a hex
  // escape takes in every hex digit that follows it.
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"lines", "one\r\ntwo\nlast", "> one\n> two\n> last\n"},
      {"a long line, then more", long_line + "\nafter\n",
       "> " + std::string(proc::kMaxForwardedLine, 'x') + " [cut: a diagnostic line longer than " +
           std::to_string(proc::kMaxForwardedLine) + " bytes]\n> after\n"},
      {"not UTF-8 ends it", "ok\n\xff\nnever\n", "> ok\n"},
      {"controls inside a line are escaped", "a\x1b[2Jb\rc\xe2\x80\xa8" "d\n", "> a\\u001b[2Jb\\rc\\u2028d\n"},
  };
  for (const auto& c : cases) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // A pipe holds a limited amount, so a long input written before anyone reads could block for
    // good. Closing the write end afterwards is what tells the forwarder that the input is over.
    std::thread writer([&] {
      std::string_view rest = c.in;
      while (!rest.empty()) {
        ssize_t n = ::write(in[1], rest.data(), std::min<size_t>(rest.size(), 4096));
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(in[1]);
    });
    std::string got;
    // Drains the output while the forwarder runs, for the same reason, and stops when read reports
    // the end of the pipe.
    std::thread reader([&] {
      char buf[8192];
      for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    });
    // Runs on the test's own thread until the input ends or a line is not UTF-8. The output's
    // write end must be closed before the reader is joined, or its read would wait forever. The
    // input's read end stays open until the writer is joined, so a forwarder that stops early does
    // not break the writer's pipe.
    proc::forward_lines(in[0], out[1], "> ");
    ::close(out[1]);
    writer.join();
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    EXPECT_EQ(got, c.want) << c.name;
  }
}
