#include "base/ids.h"
#include "commands/inference/stream.h"
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/turn_stop/registry.h"

namespace zv::commands {

namespace {

CmdResult start_inference_stream(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto request = inference::start_request_from_json(raw);
  if (!request) return std::unexpected(ctx.args.error("request", request.error()));
  if (const auto& ref = request->scrubbed_conversation) {
    namespace pf = services::privacy_filter;
    auto& store = ctx.app.state<pf::ConversationStore>();
    bool chat = request->protocol.value_or(inference::gw::InferenceProtocol::Chat) == inference::gw::InferenceProtocol::Chat;
    if (chat) {
      request->outgoing = store.take_for_request(ref->session_id, ref->turn_id);
      if (!request->outgoing) return std::unexpected(Json(pf::kScrubbedConversationGone));
    } else {
      auto kept = store.take_scrubbed(ref->session_id, ref->turn_id);
      if (!kept) return std::unexpected(Json(pf::kScrubbedConversationGone));
      request->messages = inference::messages_of(*kept);
    }
  }
  auto id = inference::stream::start_inference_stream(ctx.app, std::move(*request));
  if (!id) return std::unexpected(Json(id.error()));
  Json ack = Json::object();
  ack["requestId"] = *id;
  return ack;
}

// One stop for every kind of request: the id is a local stream's request id
// or a turn id. A turn's running requests (runtime chat, provider chat, web
// search) end at once, and the stop is kept so that none of the turn's
// requests starts afterwards, whether it is already on its way to the core
// or not. An unknown or finished id is no error.
CmdResult abort_inference_stream(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.get("requestId", &jsonread::as_string_by<ids::request_id>));
  inference::abort::abort_inference_stream(ctx.app, id);
  ctx.app.state<services::turn_stop::TurnStopRegistry>().stop(id);
  return Json(nullptr);
}

}  // namespace

void register_inference_commands(Dispatcher& d) {
  d.bind_async("start_inference_stream", start_inference_stream);
  d.bind_async("abort_inference_stream", abort_inference_stream);
}

}  // namespace zv::commands
