/*
 * Binds three synchronous commands that read or change a profile's provider defaults. Each handler
 * opens the `request` argument under its record name, takes the typed fields and calls the
 * service, whose resulting entry becomes the reply. Errors in the request's shape are reported
 * against the `request` argument, while errors of the service go out through `fail_json`.
 */
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/json_read.h"
#include "base/strict_reader.h"
#include "services/provider_defaults/provider_defaults.h"

namespace zv::commands {

namespace {

namespace pd = services::provider_defaults;
using strict::Fields;

// The names in `fields` and the keys a handler reads afterwards are kept in step by hand, so a new
// field has to be added in both places.
std::expected<Fields, Json> open_request(const Args& args, std::string_view name,
                                         std::initializer_list<std::string_view> fields) {
  ZV_TRY(raw, args.value("request"));
  auto rec = Fields::open(raw, name, fields);
  if (!rec) return std::unexpected(args.error("request", rec.error()));
  return std::move(*rec);
}

// Turns a field reader's error into an argument error, so that `ZV_TRY` can return it straight
// from a handler.
template <class T>
std::expected<T, Json> field(const Args& args, Result<T> r) {
  if (!r) return std::unexpected(args.error("request", r.error()));
  return std::move(*r);
}

CmdResult reply(const Result<pd::ProviderDefaultsEntry>& r) {
  if (!r) return fail_json(r.error());
  return pd::to_json(*r);
}

CmdResult defaults_read(CommandContext& ctx) {
  ZV_TRY(rec, open_request(ctx.args, "ProviderDefaultsReadRequest", {"profileId"}));
  ZV_TRY(profile, field(ctx.args, rec.required("profileId", &jsonread::as_string)));
  return reply(pd::read_entry(profile));
}

CmdResult defaults_set_global(CommandContext& ctx) {
  ZV_TRY(rec, open_request(ctx.args, "ProviderDefaultsSetGlobalRequest", {"profileId", "scope", "selection"}));
  ZV_TRY(profile, field(ctx.args, rec.required("profileId", &jsonread::as_string)));
  ZV_TRY(scope, field(ctx.args, rec.required("scope", &jsonread::as_string)));
  std::optional<Json> selection;
  // A missing selection and an explicit null both leave the optional empty; any other JSON value
  // is handed to the service as it is.
  if (const Json* s = rec.find("selection"); s && !s->is_null()) selection = *s;
  return reply(pd::set_global(profile, scope, selection));
}

CmdResult defaults_set_per_provider(CommandContext& ctx) {
  ZV_TRY(rec, open_request(ctx.args, "ProviderDefaultsSetPerProviderRequest", {"profileId", "providerId", "modelId"}));
  ZV_TRY(profile, field(ctx.args, rec.required("profileId", &jsonread::as_string)));
  ZV_TRY(provider, field(ctx.args, rec.required("providerId", &jsonread::as_string)));
  // An absent `modelId` is not an error here; it reaches the service as an empty optional.
  ZV_TRY(model, field(ctx.args, rec.optional("modelId", &jsonread::as_string)));
  return reply(pd::set_per_provider(profile, provider, model));
}

}  // namespace

void register_provider_defaults_commands(Dispatcher& d) {
  d.bind_sync("provider_defaults_read", defaults_read);
  d.bind_sync("provider_defaults_set_global", defaults_set_global);
  d.bind_sync("provider_defaults_set_per_provider", defaults_set_per_provider);
}

}  // namespace zv::commands
