#include "commands/register.h"
#include "lib/dispatcher.h"
#include "state/audit_vault.h"

namespace zv::commands {

namespace {
CmdResult seal_audit_event(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto req = state::audit_vault::request_from_json(raw);
  if (!req) return std::unexpected(ctx.args.error("request", req.error()));
  auto sealed = state::audit_vault::seal(ctx.app, std::move(*req));
  if (!sealed) return fail_json(sealed.error());
  return state::audit_vault::result_to_json(*sealed);
}
}  // namespace

void register_vault_commands(Dispatcher& d) { d.bind("seal_audit_event", seal_audit_event); }

}  // namespace zv::commands
