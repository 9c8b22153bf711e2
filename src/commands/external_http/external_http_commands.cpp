#include "base/quoted.h"
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/external_http/brave_search.h"
#include "services/external_http/chat.h"
#include "services/external_http/tavily_search.h"
#include "services/external_http/turn_record.h"
#include "services/turn_stop/registry.h"

namespace zv::commands {

namespace {

namespace eh = services::external_http;
using services::turn_stop::TurnStopRegistry;

constexpr std::string_view kDeltaEvent = "external_chat_delta";

CmdResult chat_start(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto request = eh::chat_request_from_json(raw);
  if (!request) return fail_json(ctx.args.error("request", request.error()));
  auto adapter = eh::chat_adapter_for(request->provider_id);
  if (!adapter) {
    return fail_json(eh::AdapterError::not_configured(
                         request->provider_id,
                         "external_chat_start: provider '" + quoted_part(request->provider_id) + "' is not a chat provider")
                         .to_command_error());
  }
  AppHandle& app = ctx.app;
  auto dir = app.app_data_dir();
  if (!dir) {
    // Nothing to read a key from: the turn ends at its key lookup.
    eh::AdapterError e = eh::AdapterError::not_configured(adapter->provider_id(), "list_active_keys failed: " + dir.error());
    (void)app.emit(std::string(kDeltaEvent), eh::delta::stream_error(request->turn_id, e));
  } else {
    std::shared_ptr<eh::ChatAdapter> shared(std::move(adapter));
    // Registered before the task starts: a stop that came first already
    // holds the signal, and the request is never sent.
    auto stop = app.state<TurnStopRegistry>().register_turn(request->turn_id);
    if (stop->cancelled()) {
      // Refused, so the caller knows that nothing was sent.
      app.state<TurnStopRegistry>().unregister(request->turn_id, stop.get());
      return fail_json(eh::AdapterError::network(shared->provider_id(), eh::kStoppedDetail).to_command_error());
    }
    app.runtime().spawn([&app, shared, stop, req = *request, d = *dir] {
      // Followed in the chain from the moment its request leaves, so that a
      // shutdown meanwhile records the send and the stream's stop.
      eh::run_recorded_turn(
          app, d, req, *shared, [&app](const Json& item) { return app.emit(std::string(kDeltaEvent), item); },
          {.stop = stop.get()});
      app.state<TurnStopRegistry>().unregister(req.turn_id, stop.get());
    });
  }
  Json ack = Json::object();
  ack["turnId"] = request->turn_id;
  ack["accepted"] = true;
  return ack;
}

CmdResult search(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto request = eh::search_request_from_json(raw);
  if (!request) return fail_json(ctx.args.error("request", request.error()));
  const std::string& p = request->provider_id;
  if (p != eh::brave_search::kProviderId && p != eh::tavily_search::kProviderId) {
    return fail_json(
        eh::AdapterError::not_configured(p, "external_search: provider '" + quoted_part(p) + "' not wired").to_command_error());
  }
  auto dir = ctx.app.app_data_dir();
  if (!dir) {
    return fail_json(eh::AdapterError::not_configured(p, "list_active_keys failed: " + dir.error()).to_command_error());
  }
  // A search for a turn the user stopped is never sent; one under way ends.
  std::shared_ptr<CancelSignal> stop;
  if (request->turn_id) stop = ctx.app.state<TurnStopRegistry>().register_turn(*request->turn_id);
  // Followed in the chain from the moment its query leaves, so that a
  // shutdown before the page has recorded it records it. The options are
  // made in the argument's place: GCC 12 with AddressSanitizer takes a copy
  // of their empty origin for a read of uninitialised bytes.
  eh::SearchOutcome outcome =
      eh::run_recorded_search(ctx.app, *dir, *request, eh::SearchOptions{.stop = stop.get()});
  if (stop) ctx.app.state<TurnStopRegistry>().unregister(*request->turn_id, stop.get());
  if (!outcome) return fail_json(outcome.error().to_command_error());
  return outcome->to_json();
}

}  // namespace

void register_external_http_commands(Dispatcher& d) {
  d.bind_async("external_chat_start", chat_start);
  d.bind_async("external_search", search);
}

}  // namespace zv::commands
