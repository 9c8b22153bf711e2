/*
 * Answers the session commands by unpacking named arguments and passing them to the session store,
 * the chat service or the export service. A handler reads its arguments in turn and stops at the
 * first that cannot be read, before the store or service is called. Commands that only change
 * something answer through null_or_error, while the reading ones shape their result into JSON. The
 * handlers keep no state between calls.
 */
#include "commands/register.h"
#include "base/utf8.h"
#include "commands/sessions/export.h"
#include "commands/dispatcher.h"
#include "services/chats/chats.h"
#include "services/export_destination/copies.h"
#include "state/session_store.h"

namespace zv::commands {

namespace {

namespace store = state::session_store;

// Success is JSON null, an answer without data; a failed Status carries its error through
// fail_json.
CmdResult null_or_error(const Status& st) {
  if (!st) return fail_json(st.error());
  return Json(nullptr);
}

// metaRaw is passed on as text and is not parsed here, so reading its contents is left to the
// caller. Rows keep the order the store gave.
CmdResult list_scope(CommandContext& ctx, std::string_view scope) {
  ZV_TRY(entries, store::list_in_scope(ctx.app, scope));
  Json out = Json::array();
  for (auto& e : entries) {
    Json row = Json::object();
    row["id"] = std::move(e.id);
    row["metaRaw"] = std::move(e.meta_raw);
    out.push_back(std::move(row));
  }
  return out;
}

CmdResult init_dir(CommandContext& ctx) {
  ZV_TRY(root, store::init_dir(ctx.app));
  return Json(utf8::path_text(root));
}

CmdResult load(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(scope, ctx.args.string("scope"));
  ZV_TRY(lines, store::load(ctx.app, id, scope));
  return Json(std::move(lines));
}

CmdResult append(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(line, ctx.args.string("line"));
  return null_or_error(store::append(ctx.app, id, line));
}

// The id may be absent, and then the store checks the line without a session. session is a view
// into id, so id has to stay alive until check_append returns.
CmdResult check_append(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.get_optional("id", &jsonread::as_string));
  ZV_TRY(line, ctx.args.string("line"));
  std::optional<std::string_view> session;
  if (id) session = *id;
  return null_or_error(store::check_append(ctx.app, session, line));
}

CmdResult create_meta(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(meta, ctx.args.string("metaRaw"));
  return null_or_error(store::create_meta(ctx.app, id, meta));
}

CmdResult update_meta(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(scope, ctx.args.string("scope"));
  ZV_TRY(meta, ctx.args.string("metaRaw"));
  return null_or_error(store::update_meta(ctx.app, id, scope, meta));
}

CmdResult archive(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  return null_or_error(store::archive(ctx.app, id));
}

CmdResult restore(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  return null_or_error(store::restore_from_archive(ctx.app, id));
}

// Deleting goes through services::chats, not straight to the store as in the neighbouring
// handlers.
CmdResult remove(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(scope, ctx.args.string("scope"));
  return null_or_error(services::chats::delete_chat(ctx.app, id, scope));
}

// The whole transcript travels in the answer; export_to_path is the counterpart that sends it to
// destPath and answers only success or error.
CmdResult export_jsonl(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(scope, ctx.args.string("scope"));
  ZV_TRY(text, store::read_transcript(ctx.app, id, scope));
  // The answer is text: a line that is not UTF-8 keeps its place, with
  // U+FFFD for the bytes that are no text.
  return Json(utf8::decode_lossy(text));
}

CmdResult export_to_path(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(scope, ctx.args.string("scope"));
  ZV_TRY(dest, ctx.args.string("destPath"));
  return null_or_error(services::export_destination::export_session_transcript(ctx.app, id, scope, dest));
}

}  // namespace

// The strings are the names callers use, and some differ from the handler's: sessions_delete runs
// remove. The two listings share list_scope and differ only in the scope they pass.
void register_sessions_commands(Dispatcher& d) {
  d.bind_sync("sessions_init_dir", init_dir);
  d.bind_sync("sessions_list_active", [](CommandContext& ctx) { return list_scope(ctx, store::kActive); });
  d.bind_sync("sessions_list_archive", [](CommandContext& ctx) { return list_scope(ctx, store::kArchive); });
  d.bind_sync("sessions_load", load);
  d.bind_sync("sessions_append", append);
  d.bind_sync("sessions_check_append", check_append);
  d.bind_sync("sessions_create_meta", create_meta);
  d.bind_sync("sessions_update_meta", update_meta);
  d.bind_sync("sessions_archive", archive);
  d.bind_sync("sessions_restore_from_archive", restore);
  d.bind_sync("sessions_delete", remove);
  d.bind_sync("sessions_export_jsonl", export_jsonl);
  d.bind_sync("sessions_export_to_path", export_to_path);
  sessions::bind_export_commands(d);
}

}  // namespace zv::commands
