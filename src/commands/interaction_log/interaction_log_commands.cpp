/*
 * Exposes the interaction log to the command dispatcher. Each handler reads its typed arguments
 * first and touches the log only once all of them have parsed, then turns the log's result into
 * JSON or an error.
 */
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "state/interaction_log.h"

namespace zv::commands {

namespace {

namespace il = state::interaction_log;

// Each row stays a string: the reply is an array of JSON texts, which the caller has to parse one
// by one.
CmdResult rows_json(const Result<std::vector<std::string>>& rows) {
  if (!rows) return fail_json(rows.error());
  return Json(*rows);
}

CmdResult interaction_log_append(CommandContext& ctx) {
  ZV_TRY(line, ctx.args.string("jsonLine"));
  ZV_TRY(il::append(ctx.app, line));
  return Json(nullptr);
}

// `limit` is required here, while leaving out `beforeTimestampMs` passes an empty bound on.
CmdResult interaction_log_read_tail(CommandContext& ctx) {
  ZV_TRY(limit, ctx.args.get("limit", &jsonread::as_u32));
  ZV_TRY(before, ctx.args.get_optional("beforeTimestampMs", &jsonread::as_u64));
  return rows_json(il::read_tail(ctx.app, limit, before));
}

CmdResult interaction_log_read_session(CommandContext& ctx) {
  ZV_TRY(session_id, ctx.args.string("sessionId"));
  ZV_TRY(limit, ctx.args.get_optional("limit", &jsonread::as_u32));
  // Widens the 32-bit limit to the 64-bit optional the log takes; without a limit it stays empty,
  // not 0.
  std::optional<uint64_t> cap;
  if (limit) cap = *limit;
  return rows_json(il::read_session(ctx.app, session_id, cap));
}

CmdResult interaction_log_delete_session(CommandContext& ctx) {
  ZV_TRY(session_id, ctx.args.string("sessionId"));
  ZV_TRY(removed, il::delete_session(ctx.app, session_id));
  return Json(removed);
}

// Unlike the other readers, takes a 64-bit `limit`.
CmdResult vault_read_interaction_tail_for_date(CommandContext& ctx) {
  ZV_TRY(date, ctx.args.string("date"));
  ZV_TRY(limit, ctx.args.get("limit", &jsonread::as_u64));
  ZV_TRY(before, ctx.args.get_optional("beforeTimestampMs", &jsonread::as_u64));
  return rows_json(il::read_tail_for_date(ctx.app, date, limit, before));
}

}  // namespace

// The bound names are what callers send, so renaming one breaks them.
void register_interaction_log_commands(Dispatcher& d) {
  d.bind_sync("interaction_log_append", interaction_log_append);
  d.bind_sync("interaction_log_read_tail", interaction_log_read_tail);
  d.bind_sync("interaction_log_read_session", interaction_log_read_session);
  d.bind_sync("interaction_log_delete_session", interaction_log_delete_session);
  d.bind_sync("vault_read_interaction_tail_for_date", vault_read_interaction_tail_for_date);
}

}  // namespace zv::commands
