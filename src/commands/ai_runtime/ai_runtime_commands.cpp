#include "commands/ai_runtime/open_url/validator.h"
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/ids.h"
#include "base/process.h"
#include "base/utf8.h"
#include "services/ai_runtime/detect.h"
#include "services/ai_runtime/storage.h"
#include "services/ai_runtime/sync.h"
#include "services/ai_runtime/watch.h"

namespace zv::commands {

namespace {

namespace rt = services::ai_runtime;

CmdResult detect_local_ai_runtime(CommandContext& ctx) { return rt::to_json(rt::detect_local_ai_runtime(ctx.app)); }

// With "watch" the runtime is followed from this answer on (true), and
// changes come as events, or no longer (false).
CmdResult verify_local_model_loaded(CommandContext& ctx) {
  ZV_TRY(intended, ctx.args.get("intendedModel", &jsonread::as_string_by<ids::model_name>));
  ZV_TRY(watch, ctx.args.get_optional("watch", &jsonread::as_bool));
  return rt::verify_and_follow(ctx.app, intended, watch);
}

CmdResult sync_local_ai_model(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto request = rt::sync_request_from_json(raw);
  if (!request) return std::unexpected(ctx.args.error("request", request.error()));
  auto result = rt::sync_local_ai_model(ctx.app, *request);
  if (!result) return std::unexpected(Json(result.error()));
  return *result;
}

CmdResult get_storage_path(CommandContext&) { return rt::storage_path(); }

CmdResult get_free_space(CommandContext& ctx) {
  ZV_TRY(path, ctx.args.string("path"));
  return rt::free_space(path);
}

// {folder, bytes} where the path is or is to be made; null when no folder on
// the way can be measured.
CmdResult get_free_space_nearest(CommandContext& ctx) {
  ZV_TRY(path, ctx.args.string("path"));
  auto free = rt::free_space_nearest(path);
  if (!free) return Json(nullptr);
  Json out = Json::object();
  out["folder"] = utf8::path_text(free->folder);
  out["bytes"] = free->bytes;
  return out;
}

CmdResult open_external_url(CommandContext& ctx) {
  using ai_runtime::open_url::OpenUrlError;
  ZV_TRY(url, ctx.args.string("url"));
  if (auto ok = ai_runtime::open_url::validator::validate_external_url(url); !ok)
    return std::unexpected(ai_runtime::open_url::to_json(ok.error()));
  // The URL goes to the handler as one argument, unchanged and without a shell.
  if (auto st = process::spawn_detached({"xdg-open", url}); !st)
    return std::unexpected(ai_runtime::open_url::to_json(OpenUrlError{OpenUrlError::Code::OpenFailed, st.error()}));
  return Json(nullptr);
}

}  // namespace

void register_ai_runtime_commands(Dispatcher& d) {
  // A runtime slow to answer must hold a worker, never the window: a
  // window held by a call to the runtime could not even be closed.
  d.bind_async("detect_local_ai_runtime", detect_local_ai_runtime);
  d.bind_async("verify_local_model_loaded", verify_local_model_loaded);
  d.bind_async("sync_local_ai_model", sync_local_ai_model);
  d.bind_sync("ai_runtime_get_storage_path", get_storage_path);
  d.bind_sync("ai_runtime_get_free_space", get_free_space);
  d.bind_sync("ai_runtime_get_free_space_nearest", get_free_space_nearest);
  d.bind_sync("ai_runtime_open_external_url", open_external_url);
}

}  // namespace zv::commands
