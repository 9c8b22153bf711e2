#include "commands/inference/stream.h"
#include "commands/register.h"
#include "lib/dispatcher.h"

namespace zv::commands {

namespace {

CmdResult start_inference_stream(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto request = inference::start_request_from_json(raw);
  if (!request) return std::unexpected(ctx.args.error("request", request.error()));
  auto id = inference::stream::start_inference_stream(ctx.app, std::move(*request));
  if (!id) return std::unexpected(Json(id.error()));
  Json ack = Json::object();
  ack["requestId"] = *id;
  return ack;
}

CmdResult abort_inference_stream(CommandContext& ctx) {
  ZV_ARG(id, ctx.args.string("requestId"));
  inference::abort::abort_inference_stream(ctx.app, id);
  return Json(nullptr);
}

}  // namespace

void register_inference_commands(Dispatcher& d) {
  d.bind("start_inference_stream", start_inference_stream);
  d.bind("abort_inference_stream", abort_inference_stream);
}

}  // namespace zv::commands
