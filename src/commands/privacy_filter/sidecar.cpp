/*
 * Holds the exchanges with the sidecar: entity spans for the scrub, the injection check and the
 * guard's warmup. Each gets a port from sidecar_port, sends one request with a timeout, and sorts
 * the reply into the expected type, a sidecar error or an unexpected answer. The status command
 * stands apart and asks the registry, without going through sidecar_port.
 */
#include "commands/privacy_filter/sidecar.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "commands/privacy_filter/scrub.h"
#include "commands/privacy_filter/types.h"
#include "services/privacy_filter_sidecar/ipc.h"
#include "services/privacy_filter_sidecar/process.h"

namespace zv::commands::privacy_filter {

namespace sc = services::privacy_filter_sidecar;
using namespace std::chrono_literals;

namespace {

// Every exchange comes through here first, so none of them needs the sidecar to have been started
// beforehand. A failure to find the paths returns before the registry is used.
Result<uint16_t> sidecar_port(AppHandle& app) {
  ZV_TRY(paths, sidecar::resolve_sidecar_paths(app));
  return sc::ensure_running(app.state<sc::SidecarRegistry>(), paths.script, paths.workdir);
}

// The shortest decimal that reads back as the same 32-bit float.
Json f32_json(float f) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(f)) return nullptr;
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  // Widening the float directly would expose its rounding: 0.9f would be written as
  // 0.8999999761581421, while going through the text "0.9" gives the double 0.9.
  return std::stod(std::string(buf, p));
}

}  // namespace

Result<std::vector<services::privacy_filter::scrub::SpanRecord>> run_sidecar_scrub(AppHandle& app,
                                                                                   const std::string& text,
                                                                                   const std::string& model) {
  ZV_TRY(port, sidecar_port(app));
  // The id is made anew for each call, so the several texts of one scrub don't share one.
  auto reply = sc::ipc::send_request(port, sc::scrub_request(scrub_request_id(), model, text), 120s);
  if (!reply) return fail("sidecar IPC: " + reply.error());
  if (auto* err = std::get_if<sc::ErrorResponse>(&*reply)) return fail("sidecar error: " + err->message);
  auto* scrub = std::get_if<sc::ScrubResponse>(&*reply);
  if (!scrub) return fail("unexpected sidecar response: " + sc::debug_render(*reply));
  std::vector<services::privacy_filter::scrub::SpanRecord> out;
  for (const auto& s : scrub->spans) {
    // Offsets count bytes. This test comes first because it keeps both offsets inside the text and
    // the subtraction below from wrapping. A bad span is dropped alone and the rest are kept; an
    // empty span passes.
    if (s.end < s.start || s.end > text.size()) continue;
    // In "né" the second letter fills bytes 1 and 2, so a span 0 to 2 would cut it and is skipped,
    // while 1 to 3 is kept.
    if (!utf8::is_char_boundary(text, s.start) || !utf8::is_char_boundary(text, s.end)) continue;
    out.push_back({s.category, s.start, s.end, text.substr(s.start, s.end - s.start)});
  }
  return out;
}

namespace sidecar {

CmdResult privacy_filter_sidecar_status(CommandContext& ctx) {
  auto s = sc::status(ctx.app.state<sc::SidecarRegistry>());
  Json j = Json::object();
  j["running"] = s.running;
  // Absent values are sent as null, so all four keys are present in every answer.
  j["pid"] = s.pid ? Json(*s.pid) : Json(nullptr);
  j["port"] = s.port ? Json(*s.port) : Json(nullptr);
  j["lastHealthOkMs"] = s.last_health_ok_ms ? Json(*s.last_health_ok_ms) : Json(nullptr);
  return j;
}

CmdResult privacy_filter_injection_check(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = read_injection_check_request(raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  ZV_TRY(port, sidecar_port(ctx.app));
  ZV_TRY(reply, sc::ipc::send_request(
      port, sc::injection_check_request(req->request_id, req->injection_guard_model, req->text), 120s));
  if (auto* r = std::get_if<sc::InjectionCheckResponse>(&reply)) {
    Json j = Json::object();
    j["verdict"] = r->verdict;
    j["confidence"] = f32_json(r->confidence);
    return j;
  }
  // Unlike the scrub's error text, this one includes the sidecar's error code before the message.
  if (auto* err = std::get_if<sc::ErrorResponse>(&reply)) return fail_json("sidecar error: " + err->code + ": " + err->message);
  return fail_json("unexpected sidecar response: " + sc::debug_render(reply));
}

CmdResult privacy_filter_warmup_injection_guard(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = read_warmup_request(raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));
  ZV_TRY(port, sidecar_port(ctx.app));
  // The warmup is given ten minutes, five times the limit of a check or a scrub.
  ZV_TRY(reply, sc::ipc::send_request(port, sc::warmup_request(req->request_id, req->target), 600s));
  if (auto* r = std::get_if<sc::WarmupResponse>(&reply)) {
    Json j = Json::object();
    j["target"] = r->target;
    j["status"] = r->status;
    return j;
  }
  if (auto* err = std::get_if<sc::ErrorResponse>(&reply)) return fail_json("sidecar error: " + err->code + ": " + err->message);
  return fail_json("unexpected sidecar response: " + sc::debug_render(reply));
}

}  // namespace sidecar
}  // namespace zv::commands::privacy_filter
