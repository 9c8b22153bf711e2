#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/process.h"
#include "state/audit_meta.h"
#include "state/audit_vault.h"
#include "state/vault_rollover.h"

namespace zv::commands {

namespace {

namespace av = state::audit_vault;

Json entries_json(const std::vector<av::AuditEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(av::entry_to_json(e));
  return out;
}

CmdResult seal_audit_event(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.value("request"));
  auto req = av::request_from_json(raw);
  if (!req) return std::unexpected(ctx.args.error("request", req.error()));
  auto sealed = av::seal(ctx.app, std::move(*req));
  if (!sealed) return fail_json(sealed.error());
  return av::result_to_json(*sealed);
}

CmdResult verify_audit_vault(CommandContext& ctx) {
  auto ok = av::verify(ctx.app);
  if (!ok) return fail_json(ok.error());
  return Json(*ok);
}

CmdResult vault_read_meta_for_date(CommandContext& ctx) {
  ZV_ARG(date, ctx.args.string("date"));
  auto entries = state::audit_meta::read_meta_for_date(ctx.app, date);
  if (!entries) return fail_json(entries.error());
  Json out = Json::array();
  for (auto& e : *entries) out.push_back(std::move(e));
  return out;
}

CmdResult audit_vault_read_tail(CommandContext& ctx) {
  ZV_ARG(limit, ctx.args.get("limit", &jsonread::as_u32));
  ZV_ARG(before, ctx.args.get_optional("beforeTimestampMs", &jsonread::as_u64));
  auto entries = av::read_tail(ctx.app, limit, before);
  if (!entries) return fail_json(entries.error());
  return entries_json(*entries);
}

CmdResult vault_read_audit_tail_for_date(CommandContext& ctx) {
  ZV_ARG(date, ctx.args.string("date"));
  ZV_ARG(limit, ctx.args.get("limit", &jsonread::as_u32));
  ZV_ARG(before, ctx.args.get_optional("beforeTimestampMs", &jsonread::as_u64));
  auto entries = av::read_tail_for_date(ctx.app, date, limit, before);
  if (!entries) return fail_json(entries.error());
  return entries_json(*entries);
}

CmdResult list_dates(CommandContext& ctx, std::string_view prefix) {
  auto dates = state::vault_rollover::list_dates_for_prefix(ctx.app, prefix);
  if (!dates) return fail_json(dates.error());
  return Json(*dates);
}

CmdResult vault_list_audit_dates(CommandContext& ctx) {
  return list_dates(ctx, state::vault_rollover::kAuditChain.prefix);
}

CmdResult vault_list_interaction_dates(CommandContext& ctx) {
  return list_dates(ctx, state::vault_rollover::kInteraction.prefix);
}

CmdResult reveal_audit_vault_dir(CommandContext& ctx) {
  auto folder = state::vault_rollover::ensure_vault_folder(ctx.app);
  if (!folder) return fail_json(folder.error());
  if (auto st = process::spawn_detached({"xdg-open", folder->string()}); !st)
    return fail_json("Failed to open file manager: " + st.error());
  return Json(nullptr);
}

}  // namespace

void register_vault_commands(Dispatcher& d) {
  d.bind_sync("seal_audit_event", seal_audit_event);
  d.bind_sync("verify_audit_vault", verify_audit_vault);
  d.bind_sync("vault_read_meta_for_date", vault_read_meta_for_date);
  d.bind_sync("audit_vault_read_tail", audit_vault_read_tail);
  d.bind_sync("vault_read_audit_tail_for_date", vault_read_audit_tail_for_date);
  d.bind_sync("vault_list_audit_dates", vault_list_audit_dates);
  d.bind_sync("vault_list_interaction_dates", vault_list_interaction_dates);
  d.bind_sync("reveal_audit_vault_dir", reveal_audit_vault_dir);
}

}  // namespace zv::commands
