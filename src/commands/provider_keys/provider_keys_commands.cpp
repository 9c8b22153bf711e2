/*
 * Handles the commands that store, remove, select, list, prune, hand out and validate provider
 * keys. A handler reads its string fields by position, finds the data directory, calls the key
 * operations and builds the reply. Commands that change something record an audit seal afterwards,
 * and since a failed step returns at once, a failed change leaves no seal. Validation has a public
 * body of its own that also runs the probe, and it is the one command bound to run asynchronously.
 */
#include "commands/provider_keys/provider_keys.h"

#include <algorithm>

#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/json_read.h"
#include "base/strict_reader.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/provider_keys/lookup.h"
#include "services/provider_keys/prune.h"
#include "services/provider_keys/store.h"
#include "services/secret_store/blob.h"
#include "state/audit_vault.h"

namespace zv::commands::provider_keys {

namespace pk = services::provider_keys;
namespace lookup = services::provider_keys::lookup;
using strict::Fields;

namespace {

// Reads the `request` record: its string fields in declaration order, each
// required unless listed in `optional_fields`.
struct StringRequest {
  // One slot for each requested field, in the order of the request's field list. An optional field
  // that was left out still takes its slot, so later positions do not shift.
  std::vector<std::optional<std::string>> values;
  // Only for required fields, which are always set after a successful read; `i` must be within the
  // list. An optional field has to be tested through `values` instead.
  const std::string& at(std::size_t i) const { return *values[i]; }
};

// The order of `fields` fixes the positions handlers use: with profileId, providerId, keyName,
// `at(1)` is the provider. Reordering the list means changing those indices too.
std::expected<StringRequest, Json> read_request(const Args& args, std::string_view record,
                                                std::initializer_list<std::string_view> fields,
                                                std::initializer_list<std::string_view> optional_fields = {}) {
  ZV_TRY(raw, args.value("request"));
  auto rec = Fields::open(raw, record, fields);
  if (!rec) return std::unexpected(args.error("request", rec.error()));
  StringRequest out;
  for (auto f : fields) {
    // Names are matched by their exact text, so an entry of `optional_fields` that differs from
    // the one in `fields` would leave that field required.
    bool optional = std::find(optional_fields.begin(), optional_fields.end(), f) != optional_fields.end();
    if (optional) {
      auto v = rec->optional(f, &jsonread::as_string);
      if (!v) return std::unexpected(args.error("request", v.error()));
      out.values.push_back(std::move(*v));
    } else {
      auto v = rec->required(f, &jsonread::as_string);
      if (!v) return std::unexpected(args.error("request", v.error()));
      out.values.push_back(std::move(*v));
    }
  }
  return out;
}

// The data directory, or the manifest's error text when it cannot be found.
std::expected<std::filesystem::path, Json> data_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(Json(std::string(pk::kNoDataDirError)));
  return *dir;
}

// Records the seal of a key change; its outcome never changes the command's.
void seal_key_event(AppHandle& app, std::string event_type, const std::string& profile_id,
                    std::optional<std::string> provider_id, const std::string& payload_text, std::string risk,
                    bool approved) {
  // Only the payload text is hashed here. The provider id goes into `route_model_hash` as given,
  // or stays unset for an event that concerns the whole profile.
  state::audit_vault::AuditSealRequest req;
  req.event_type = std::move(event_type);
  req.profile_id = profile_id;
  req.route_model_hash = std::move(provider_id);
  req.payload_hash = hash_payload(payload_text);
  req.risk_tier = std::move(risk);
  req.approved = approved;
  (void)state::audit_vault::seal(app, std::move(req));
}

// Gives for example `p1:acme:main`. The text is hashed into the seal, so a change of order or
// separator would give the same event a different hash.
std::string key_payload(const std::string& profile, const std::string& provider, const std::string& key_name) {
  return profile + ":" + provider + ":" + key_name;
}

// An empty list gives an empty array, not null.
Json list_json(const auto& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(pk::to_json(i));
  return out;
}

CmdResult key_set(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeySetRequest", {"profileId", "providerId", "keyName", "secret"}));
  ZV_TRY(dir, data_dir(ctx.app));
  // The secret at position 3 goes to this call alone; the seal's payload below is made of the
  // profile, provider and key name.
  ZV_TRY(entry, lookup::set_provider_key(dir, req.at(0), req.at(1), req.at(2), req.at(3)));
  seal_key_event(ctx.app, "audit.provider.key_added", req.at(0), req.at(1), key_payload(req.at(0), req.at(1), req.at(2)),
                 "medium", true);
  return pk::to_json(entry);
}

CmdResult key_remove(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeyRemoveRequest", {"profileId", "providerId", "keyName"}));
  ZV_TRY(dir, data_dir(ctx.app));
  // A failed removal returns here, before the seal, so the audit does not claim a removal that did
  // not happen.
  ZV_TRY(lookup::remove_provider_key(dir, req.at(0), req.at(1), req.at(2)));
  seal_key_event(ctx.app, "audit.provider.key_removed", req.at(0), req.at(1),
                 key_payload(req.at(0), req.at(1), req.at(2)), "medium", true);
  return Json(nullptr);
}

// Sets or clears the active key of a provider. A non-empty name selects that key and returns its
// reference; a missing or empty one clears the choice and returns null.
CmdResult key_active_set(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeyActiveSetRequest", {"profileId", "providerId", "keyName"},
                           {"keyName"}));
  ZV_TRY(dir, data_dir(ctx.app));
  const std::string& profile = req.at(0);
  const std::string& provider = req.at(1);
  // Read through `values` because this field may be unset, in which case `at` would dereference an
  // empty optional.
  const auto& key_name = req.values[2];
  Json result(nullptr);
  if (key_name && !key_name->empty()) {
    ZV_TRY(ref, lookup::set_active_key(dir, profile, provider, *key_name));
    result = pk::to_json(ref);
  } else {
    ZV_TRY(lookup::clear_active_key(dir, profile, provider));
  }
  seal_key_event(ctx.app, "audit.provider.active_key_set", profile, provider,
                 key_payload(profile, provider, key_name ? *key_name : "(cleared)"), "low", true);
  return result;
}

// Both lists are read for the same profile, and a failure of either fails the command, so the
// reply never holds just one of them.
CmdResult key_list_status(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeyListRequest", {"profileId"}));
  ZV_TRY(dir, data_dir(ctx.app));
  ZV_TRY(entries, lookup::list_provider_keys_for_profile(dir, req.at(0)));
  ZV_TRY(active, lookup::list_active_keys_for_profile(dir, req.at(0)));
  Json out = Json::object();
  out["entries"] = list_json(entries);
  out["activeKeys"] = list_json(active);
  return out;
}

CmdResult key_prune_orphans(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeyPruneOrphansRequest", {"profileId"}));
  ZV_TRY(dir, data_dir(ctx.app));
  ZV_TRY(report, services::provider_keys::prune::prune_orphaned_manifest_entries(dir, req.at(0)));
  // A run that removed nothing leaves no seal, though the report is still returned.
  if (!report.pruned.empty()) {
    std::string joined;
    // The comma goes in front of each item but the first: for profile `p1`, items `a` and `b` give
    // the payload `p1:a,b`. No provider is passed, since one prune can cover several.
    for (const auto& item : report.pruned) joined += (joined.empty() ? "" : ",") + item;
    seal_key_event(ctx.app, "audit.provider.manifest_pruned", req.at(0), std::nullopt, req.at(0) + ":" + joined, "low",
                   true);
  }
  return pk::to_json(report);
}

// Works in two steps: the active list says which key name the provider uses, then the secret is
// fetched under that name. The reply carries the name too, so the caller knows which key it got.
CmdResult key_get_active_secret(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeyGetActiveSecretRequest", {"profileId", "providerId"}));
  ZV_TRY(dir, data_dir(ctx.app));
  ZV_TRY(active, lookup::list_active_keys_for_profile(dir, req.at(0)));
  auto ref = std::find_if(active.begin(), active.end(), [&](const auto& r) { return r.provider_id == req.at(1); });
  // A provider without an active key gets its own error code, apart from a failure to read the
  // secret itself.
  if (ref == active.end()) return fail_json("no_active_key_for_provider");
  ZV_TRY(secret, lookup::get_provider_key(dir, req.at(0), req.at(1), ref->key_name));
  Json out = Json::object();
  out["providerId"] = req.at(1);
  out["keyName"] = ref->key_name;
  out["secret"] = std::move(secret);
  return out;
}

CmdResult key_validate(CommandContext& ctx) {
  ZV_TRY(req, read_request(ctx.args, "ProviderKeyValidateRequest", {"profileId", "providerId", "keyName"}));
  return validate(ctx.app, ValidateRequest{req.at(0), req.at(1), req.at(2)});
}

}  // namespace

std::string hash_payload(std::string_view text) { return state::audit_vault::hash_text(text); }

// The order matters: the key is fetched and checked for control characters before the probe sends
// it, and the outcome is stored before it is sealed. A key that proves unreachable is still a
// successful command, with the result in the entry.
CmdResult validate(AppHandle& app, const ValidateRequest& request,
                   const services::provider_keys::probe::ProbeOptions& probe_options) {
  auto dir = app.app_data_dir();
  if (!dir) return fail_json("secret_backend_error:HOME not set");
  auto secret = lookup::get_provider_key(*dir, request.profile_id, request.provider_id, request.key_name);
  if (!secret) return fail_json(secret.error());
  // A key with a line break or other control character would let libcurl
  // send an extra header line; it is refused without being sent or shown.
  if (services::provider_hosts::key_has_control_characters(*secret)) {
    return fail_json("key_value_invalid:" + std::string(services::provider_hosts::kKeyControlCharactersMessage));
  }
  auto outcome = services::provider_keys::probe::run_validation_probe(request.provider_id, *secret, probe_options);
  // Wiped as soon as the probe is done and before the result is recorded, because a failure there
  // returns at once and would skip a later wipe.
  services::secret_store::blob::wipe(*secret);
  ZV_TRY(entry, lookup::record_validation_result(*dir, request.profile_id, request.provider_id, request.key_name,
                                                outcome.status));
  // The status word is added to the payload, so the hash of a validation covers its outcome as
  // well as the key's name. Only a reachable key is sealed as approved.
  std::string word(pk::to_string(outcome.status));
  seal_key_event(app, "audit.provider.key_validated", request.profile_id, request.provider_id,
                 key_payload(request.profile_id, request.provider_id, request.key_name) + ":" + word, "low",
                 outcome.status == pk::ValidationStatus::Reachable);
  Json out = Json::object();
  out["entry"] = pk::to_json(entry);
  // Null when the probe has no HTTP status to report.
  out["probeStatus"] = outcome.http_status ? Json(*outcome.http_status) : Json(nullptr);
  return out;
}

}  // namespace zv::commands::provider_keys

namespace zv::commands {

void register_provider_keys_commands(Dispatcher& d) {
  namespace p = provider_keys;
  d.bind_sync("provider_key_set", p::key_set);
  d.bind_sync("provider_key_remove", p::key_remove);
  d.bind_sync("provider_key_active_set", p::key_active_set);
  d.bind_sync("provider_key_list_status", p::key_list_status);
  d.bind_sync("provider_key_prune_orphans", p::key_prune_orphans);
  d.bind_sync("provider_key_get_active_secret", p::key_get_active_secret);
  // Bound as asynchronous because the probe waits on the network; the other commands are
  // synchronous.
  d.bind_async("provider_key_validate", p::key_validate);
}

}  // namespace zv::commands
