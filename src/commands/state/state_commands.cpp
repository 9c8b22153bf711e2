/*
 * Serves commands that load and save one state object and that create or verify a local profile.
 * Input is first parsed into a typed value, and one that does not parse is refused before anything
 * changes. The profile commands also share a piece of process state, the held map key, which they
 * drop before touching the profile.
 */
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/privacy_filter/map_keys.h"
#include "state/local_profile.h"
#include "state/reze_zadado.h"

namespace zv::commands {

namespace {

namespace rz = state::reze_zadado;

CmdResult load_state(CommandContext& ctx) {
  ZV_TRY(s, rz::load(ctx.app));
  return rz::to_json(s);
}

CmdResult save_state(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("state"));
  auto parsed = rz::read_ipc_value(raw);
  if (!parsed) return fail_json(ctx.args.error("state", parsed.error()));
  // The answer is what save returned, not the value sent in, so the caller should go on with the
  // answer.
  ZV_TRY(saved, rz::save(ctx.app, std::move(*parsed)));
  return rz::to_json(saved);
}

namespace lp = state::local_profile;

// A new profile, or one signing in again (or out), drops the round-trip
// maps' key the process held: the next map derives its own.
void drop_map_key(CommandContext& ctx) {
  // With no MapKeys managed by the app, this does nothing.
  if (auto keys = ctx.app.managed().try_get<services::privacy_filter::MapKeys>()) keys->forget();
}

CmdResult create_profile(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto request = lp::create_request_from_json(raw);
  if (!request) return fail_json(ctx.args.error("request", request.error()));
  // The key goes once the request is accepted but before create runs, so it is gone even if create
  // then fails.
  drop_map_key(ctx);
  ZV_TRY(r, lp::create(ctx.app, *request));
  return lp::to_json(r);
}

CmdResult verify_profile(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto request = lp::verify_request_from_json(raw);
  if (!request) return fail_json(ctx.args.error("request", request.error()));
  // Same order as in create_profile: the key is dropped whatever verify finds.
  drop_map_key(ctx);
  ZV_TRY(r, lp::verify(ctx.app, *request));
  return lp::to_json(r);
}

}  // namespace

void register_state_commands(Dispatcher& d) {
  d.bind_sync("load_reze_zadado_state", load_state);
  d.bind_sync("save_reze_zadado_state", save_state);
  d.bind_sync("create_local_profile", create_profile);
  d.bind_sync("verify_local_profile", verify_profile);
}

}  // namespace zv::commands
