/*
 * Command handlers that connect vault requests to the state code for audit entries, day lists and
 * the vault folder. A handler takes its arguments from the context, calls into the state
 * namespaces and turns the answer into JSON; none of them keeps state of its own. The handlers are
 * private to this source, so register_vault_commands is the one way they reach the dispatcher.
 */
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/process.h"
#include "state/audit_meta.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"
#include "state/vault_rollover.h"

namespace zv::commands {

namespace {

namespace av = state::audit_vault;

// Keeps the order of the entries. Starting from an explicit array makes an empty list come out as
// [] and not null.
Json entries_json(const std::vector<av::AuditEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back(av::entry_to_json(e));
  return out;
}

// The same request argument is parsed twice, once for the sealing request and once for an optional
// readable payload. Both parses come before the seal call, so a malformed payload is reported
// while nothing has been sealed.
CmdResult seal_audit_event(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = av::request_from_json(raw);
  if (!req) return std::unexpected(ctx.args.error("request", req.error()));
  auto payload = av::readable_payload_from_json(raw);
  if (!payload) return std::unexpected(ctx.args.error("request", payload.error()));
  // The first star opens the parse result and tests whether a payload was given; the second
  // reaches the payload itself, which is moved out and must not be used afterwards.
  ZV_TRY(sealed, *payload ? av::seal_readable(ctx.app, std::move(*req), std::move(**payload))
                          : av::seal(ctx.app, std::move(*req)));
  return av::result_to_json(sealed);
}

CmdResult verify_audit_vault(CommandContext& ctx) {
  ZV_TRY(ok, av::verify(ctx.app));
  return Json(ok);
}

CmdResult vault_read_meta_for_date(CommandContext& ctx) {
  ZV_TRY(date, ctx.args.string("date"));
  ZV_TRY(entries, state::audit_meta::read_meta_for_date(ctx.app, date));
  Json out = Json::array();
  for (auto& e : entries) out.push_back(std::move(e));
  return out;
}

CmdResult audit_vault_read_tail(CommandContext& ctx) {
  ZV_TRY(limit, ctx.args.get("limit", &jsonread::as_u32));
  // The limit must be given, while beforeTimestampMs may be left out.
  ZV_TRY(before, ctx.args.get_optional("beforeTimestampMs", &jsonread::as_u64));
  ZV_TRY(entries, av::read_tail(ctx.app, limit, before));
  return entries_json(entries);
}

CmdResult vault_read_audit_tail_for_date(CommandContext& ctx) {
  ZV_TRY(date, ctx.args.string("date"));
  ZV_TRY(limit, ctx.args.get("limit", &jsonread::as_u32));
  ZV_TRY(before, ctx.args.get_optional("beforeTimestampMs", &jsonread::as_u64));
  ZV_TRY(entries, av::read_tail_for_date(ctx.app, date, limit, before));
  return entries_json(entries);
}

// The two date-listing commands differ only in the file prefix of their chain, so they share this
// body.
CmdResult list_dates(CommandContext& ctx, std::string_view prefix) {
  ZV_TRY(dates, state::vault_rollover::list_dates_for_prefix(ctx.app, prefix));
  return Json(dates);
}

CmdResult vault_list_audit_dates(CommandContext& ctx) {
  return list_dates(ctx, state::vault_rollover::kAuditChain.prefix);
}

CmdResult vault_list_interaction_dates(CommandContext& ctx) {
  return list_dates(ctx, state::vault_rollover::kInteraction.prefix);
}

// Where the vault folder is, for the page to show when no file manager can
// open it. Only reads: the folder may not exist yet.
CmdResult vault_folder_path(CommandContext& ctx) {
  ZV_TRY(folder, state::vault_rollover::vault_root(ctx.app));
  return Json(folder.string());
}

CmdResult reveal_audit_vault_dir(CommandContext& ctx) {
  ZV_TRY(folder, state::vault_rollover::ensure_vault_folder(ctx.app));
  // The file manager is started detached, so the null answer means that the process was launched,
  // not that a window opened. A failed launch is answered with the system's reason.
  if (auto st = process::spawn_detached({"xdg-open", folder.string()}); !st)
    return fail_json("Failed to open file manager: " + st.error());
  return Json(nullptr);
}

}  // namespace

void register_vault_commands(Dispatcher& d) {
  d.bind_sync("seal_audit_event", seal_audit_event);
  // A long day takes seconds to walk: never on the window's thread.
  d.bind_async("verify_audit_vault", verify_audit_vault);
  d.bind_sync("vault_read_meta_for_date", vault_read_meta_for_date);
  d.bind_sync("audit_vault_read_tail", audit_vault_read_tail);
  d.bind_sync("vault_read_audit_tail_for_date", vault_read_audit_tail_for_date);
  d.bind_sync("vault_list_audit_dates", vault_list_audit_dates);
  d.bind_sync("vault_list_interaction_dates", vault_list_interaction_dates);
  d.bind_sync("reveal_audit_vault_dir", reveal_audit_vault_dir);
  d.bind_sync("vault_folder_path", vault_folder_path);
}

}  // namespace zv::commands
