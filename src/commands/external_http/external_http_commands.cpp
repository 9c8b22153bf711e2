#include "commands/external_http/external_http.h"
#include "commands/register.h"
#include "lib/dispatcher.h"
#include "lib/strict_reader.h"
#include "services/external_http/chat_stream.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/provider_keys/lookup.h"

namespace zv::commands::external_http {

namespace {

namespace st = zv::strict;
namespace lookup = services::provider_keys::lookup;

const st::Record& chat_request_record() {
  static const st::Record r{"ExternalChatStartRequest",
                            {st::required("turnId", st::string()), st::required("profileId", st::string()),
                             st::required("providerId", st::string()), st::required("model", st::string()),
                             st::required("messages", st::any()), st::optional("maxTokens", st::u32()),
                             st::optional("temperature", st::f32()), st::optional("system", st::string()),
                             st::optional("tools", st::any())}};
  return r;
}

const st::Record& search_request_record() {
  static const st::Record r{"ExternalSearchRequest",
                            {st::required("profileId", st::string()), st::required("providerId", st::string()),
                             st::required("query", st::string()), st::optional("options", st::any())}};
  return r;
}

std::optional<std::string> opt_string(const Json& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

svc::ExternalChatStartRequest chat_request_from(Json r) {
  svc::ExternalChatStartRequest out;
  out.turn_id = r["turnId"].get<std::string>();
  out.profile_id = r["profileId"].get<std::string>();
  out.provider_id = r["providerId"].get<std::string>();
  out.model = r["model"].get<std::string>();
  out.messages = std::move(r["messages"]);
  if (!r["maxTokens"].is_null()) out.max_tokens = r["maxTokens"].get<uint32_t>();
  if (!r["temperature"].is_null()) out.temperature = static_cast<float>(r["temperature"].get<double>());
  out.system = opt_string(r["system"]);
  if (!r["tools"].is_null()) out.tools = std::move(r["tools"]);
  return out;
}

CmdResult external_chat_start(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto read = st::read_ipc(chat_request_record(), raw);
  if (!read) return fail_json(ctx.args.error("request", read.error()));
  return start_chat(ctx.app, chat_request_from(std::move(*read)), app_provider_env(ctx.app));
}

CmdResult external_search(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto read = st::read_ipc(search_request_record(), raw);
  if (!read) return fail_json(ctx.args.error("request", read.error()));
  svc::ExternalSearchRequest request;
  request.profile_id = (*read)["profileId"].get<std::string>();
  request.provider_id = (*read)["providerId"].get<std::string>();
  request.query = (*read)["query"].get<std::string>();
  if (!(*read)["options"].is_null()) request.options = (*read)["options"];
  return search(request, app_provider_env(ctx.app));
}

}  // namespace

svc::ProviderEnv app_provider_env(AppHandle& app) {
  svc::ProviderEnv env;
  env.list_active_keys = [&app](const std::string& profile_id) -> Result<std::vector<svc::ActiveKey>> {
    auto dir = app.app_data_dir();
    if (!dir) return fail(dir.error());
    auto refs = lookup::list_active_keys_for_profile(*dir, profile_id);
    if (!refs) return fail(refs.error());
    std::vector<svc::ActiveKey> out;
    out.reserve(refs->size());
    for (auto& r : *refs) out.push_back({std::move(r.provider_id), std::move(r.key_name)});
    return out;
  };
  env.get_provider_key = [&app](const std::string& profile_id, const std::string& provider_id,
                                const std::string& key_name) -> Result<std::string> {
    auto dir = app.app_data_dir();
    if (!dir) return fail(dir.error());
    return lookup::get_provider_key(*dir, profile_id, provider_id, key_name);
  };
  env.origin = &services::provider_hosts::api_origin;
  return env;
}

CmdResult start_chat(AppHandle& app, svc::ExternalChatStartRequest request, svc::ProviderEnv env) {
  auto dialect = svc::chat_dialect_for(request.provider_id);
  if (!dialect) return fail_json(svc::to_error_value(svc::not_a_chat_provider(request.provider_id)));
  Json ack = Json::object();
  ack["turnId"] = request.turn_id;
  ack["accepted"] = true;
  app.runtime().spawn([&app, request = std::move(request), env = std::move(env), kind = *dialect] {
    svc::run_chat_stream(request, kind, env,
                         [&app](const svc::NormalizedDelta& d) { return app.emit(kDeltaEvent, svc::to_json(d)); });
  });
  return ack;
}

CmdResult search(const svc::ExternalSearchRequest& request, const svc::ProviderEnv& env) {
  auto outcome = svc::run_search(request, env);
  if (!outcome) return fail_json(svc::to_error_value(outcome.error()));
  return svc::to_json(*outcome);
}

}  // namespace zv::commands::external_http

namespace zv::commands {

void register_external_http_commands(Dispatcher& d) {
  d.bind("external_chat_start", &external_http::external_chat_start);
  d.bind("external_search", &external_http::external_search);
}

}  // namespace zv::commands
