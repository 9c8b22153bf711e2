// Model acquisition and removal: runtime pulls and deletes, hub downloads,
// the hub cache scan and delete. Each command reads its arguments and calls
// one service.
#include <tuple>

#include "commands/ai_runtime/hf_pull/cancel.h"
#include "commands/ai_runtime/pull/registry.h"
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/ids.h"
#include "base/strict_reader.h"
#include "services/model_acquisition/hub_cache.h"
#include "services/model_acquisition/hub_pull.h"
#include "services/model_acquisition/runtime_delete.h"
#include "services/model_acquisition/runtime_pull.h"

namespace zv::commands {

namespace {

namespace ma = services::model_acquisition;

// A licence family is a short name ("apache_2_0"); the storage path is a path.
constexpr std::size_t kMaxLicenseFamilyBytes = 64;
constexpr std::size_t kMaxStoragePathBytes = 4096;

// pull_model reads these keys with at(), which throws on a missing one, so each key it uses must
// stay required here under the same spelling.
const strict::Record kPullModelRequest{"PullModelRequest",
                                       {
                                           strict::required("modelId", strict::string()),
                                           strict::required("registryTag", strict::string()),
                                           strict::required("licenseAccepted", strict::boolean()),
                                           strict::required("displayName", strict::string()),
                                           strict::required("estimatedSizeBytes", strict::u64()),
                                           strict::required("licenseFamily", strict::string()),
                                           strict::required("storagePath", strict::string()),
                                       }};

// Of the names check_names bounds, this record has the display name alone.
const strict::Record kDeleteModelRequest{"DeleteModelRequest",
                                         {
                                             strict::required("modelId", strict::string()),
                                             strict::required("registryTag", strict::string()),
                                             strict::required("displayName", strict::string()),
                                         }};

// Has no storagePath, unlike the runtime pull, so check_names bounds the display name and the
// licence family here.
const strict::Record kHfPullModelRequest{"HfPullModelRequest",
                                         {
                                             strict::required("modelId", strict::string()),
                                             strict::required("hfRepoId", strict::string()),
                                             strict::required("hfToken", strict::string()),
                                             strict::required("displayName", strict::string()),
                                             strict::required("estimatedSizeBytes", strict::u64()),
                                             strict::required("licenseAccepted", strict::boolean()),
                                             strict::required("licenseFamily", strict::string()),
                                         }};

const strict::Record kHfDeleteModelRequest{"HfDeleteModelRequest",
                                           {
                                               strict::required("modelId", strict::string()),
                                               strict::required("hfRepoId", strict::string()),
                                               strict::required("displayName", strict::string()),
                                           }};

// Copies the string out. It throws when the key is missing or holds another type, so `r` should be
// a request that read_request has accepted with a record listing `key` as a string.
std::string text(const Json& r, const char* key) { return r.at(key).get<std::string>(); }

// The names a pull or a delete seals as they are given ("display name of
// {n} bytes, longer than 256"): bounded, so the audit chain takes no
// megabytes. An empty one is sealed as it is.
Status check_names(const Json& r) {
  // One table serves all four records. The tuples must share one type for the loop to compile, so
  // a new limit has to be a std::size_t like the others.
  for (auto [key, what, max] : {std::tuple{"displayName", "display name", ids::kMaxModelNameBytes},
                                std::tuple{"licenseFamily", "license family", kMaxLicenseFamilyBytes},
                                std::tuple{"storagePath", "storage path", kMaxStoragePathBytes}}) {
    auto it = r.find(key);
    // A key the record does not list is skipped: a delete request passes through here with its
    // display name checked and the other two rounds empty. get_ref throws on anything but a
    // string, so the keys in the table must be string fields in the records.
    if (it == r.end() || it->get_ref<const std::string&>().empty()) continue;
    // Returns at the first name that fails, so the caller hears of one problem at a time, in table
    // order.
    ZV_TRY(ids::bounded_text(what, it->get_ref<const std::string&>(), max));
  }
  return {};
}

// A read request whose names are bounded.
std::expected<Json, Json> read_request(const CommandContext& ctx, const strict::Record& record) {
  ZV_TRY(raw, ctx.args.value_ref("request"));
  // The strict read has to come before check_names, which takes for granted that each name present
  // is a string. Failures of either step are reported against the "request" argument.
  auto r = strict::read_ipc(record, *raw);
  if (!r) return std::unexpected(ctx.args.error("request", r.error()));
  if (auto named = check_names(*r); !named) return std::unexpected(ctx.args.error("request", named.error()));
  // `*r` is not a plain local name, so without the move the whole parsed object would be copied.
  return std::move(*r);
}

// The shared ending of the pulls and deletes, whose services give back no value: success becomes
// JSON null, and a failure keeps its coded form as the JSON error.
CmdResult void_or_error(const std::expected<void, ma::CodedError>& r) {
  if (!r) return fail_json(ma::to_json(r.error()));
  return Json(nullptr);
}

CmdResult pull_model(CommandContext& ctx) {
  auto r = read_request(ctx, kPullModelRequest);
  if (!r) return std::unexpected(r.error());
  // Filled by position, so the order must follow the struct's fields. Neighbouring strings, such
  // as the model id and registry tag, would still compile if swapped.
  ma::PullModelRequest req{text(*r, "modelId"),      text(*r, "registryTag"),
                           r->at("licenseAccepted").get<bool>(), text(*r, "displayName"),
                           r->at("estimatedSizeBytes").get<uint64_t>(), text(*r, "licenseFamily"),
                           text(*r, "storagePath")};
  // pull_cancel asks the app state for this same registry type, which is how a cancel sent as a
  // separate command can reach a pull still running here.
  return void_or_error(ma::pull_model(ctx.app, ctx.app.state<ai_runtime::pull::PullCancelRegistry>(), req));
}

CmdResult pull_cancel(CommandContext& ctx) {
  ZV_TRY(model_id, ctx.args.string("modelId"));
  // A failure to cancel goes back to the caller as this command's error, whereas hf_pull_cancel
  // answers null once it has read the model id.
  ZV_TRY(ma::cancel_pull(ctx.app.state<ai_runtime::pull::PullCancelRegistry>(), model_id));
  return Json(nullptr);
}

CmdResult delete_model(CommandContext& ctx) {
  auto r = read_request(ctx, kDeleteModelRequest);
  if (!r) return std::unexpected(r.error());
  // The service gets only the three names, neither the app nor a cancel registry, so pull_cancel
  // has no hold on a delete.
  return void_or_error(
      ma::delete_runtime_model({text(*r, "modelId"), text(*r, "registryTag"), text(*r, "displayName")}));
}

CmdResult hf_pull_model(CommandContext& ctx) {
  auto r = read_request(ctx, kHfPullModelRequest);
  if (!r) return std::unexpected(r.error());
  // Also filled by position, but here the size comes before the licence flag, the reverse of
  // pull_model. The four strings in front, the token among them, would compile in any order.
  ma::HfPullModelRequest req{text(*r, "modelId"),      text(*r, "hfRepoId"),
                             text(*r, "hfToken"),      text(*r, "displayName"),
                             r->at("estimatedSizeBytes").get<uint64_t>(), r->at("licenseAccepted").get<bool>(),
                             text(*r, "licenseFamily")};
  return void_or_error(ma::hf_pull_model(ctx.app, ctx.app.state<ai_runtime::hf_pull::HfPullCancelRegistry>(), req));
}

CmdResult hf_pull_cancel(CommandContext& ctx) {
  ZV_TRY(model_id, ctx.args.string("modelId"));
  // Must name the same registry type as hf_pull_model; the runtime pulls have their own, so a
  // model id given here does not touch one of those.
  ctx.app.state<ai_runtime::hf_pull::HfPullCancelRegistry>().cancel(model_id);
  return Json(nullptr);
}

CmdResult hf_cache_scan(CommandContext&) {
  auto ids = ma::scan_hub_cache();
  // A scan that fails is answered as an error in its coded form, so it cannot be mistaken for a
  // cache with nothing in it.
  if (!ids) return fail_json(ma::to_json(ids.error()));
  return Json(*ids);
}

CmdResult hf_delete_model(CommandContext& ctx) {
  auto r = read_request(ctx, kHfDeleteModelRequest);
  if (!r) return std::unexpected(r.error());
  return void_or_error(
      ma::delete_hub_model(ctx.app, {text(*r, "modelId"), text(*r, "hfRepoId"), text(*r, "displayName")}));
}

}  // namespace

// The strings are the names callers use, so changing one breaks them. Pulls, deletes and the scan
// can take long and are bound async to keep them off the window; the runtime pull's cancel is the
// one command bound sync.
void register_model_acquisition_commands(Dispatcher& d) {
  d.bind_async("ai_runtime_pull_model", pull_model);
  d.bind_sync("ai_runtime_pull_cancel", pull_cancel);
  d.bind_async("ai_runtime_delete_model", delete_model);
  d.bind_async("ai_runtime_hf_pull_model", hf_pull_model);
  d.bind_async("ai_runtime_hf_pull_cancel", hf_pull_cancel);
  d.bind_async("ai_runtime_hf_cache_scan", hf_cache_scan);
  d.bind_async("ai_runtime_hf_delete_model", hf_delete_model);
}

}  // namespace zv::commands
