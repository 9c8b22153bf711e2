/*
 * Binds the persona commands to the persona store: each handler reads its arguments, makes one
 * store or service call and shapes the answer as JSON. Create and update share read_persona_arg
 * for input and path_result for output, so they accept the same record and answer alike. A failed
 * argument read returns before the store is touched.
 */
#include "commands/personas/persona_record.h"
#include "base/utf8.h"
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/export_destination/copies.h"
#include "state/persona_store.h"

namespace zv::commands {

namespace {

namespace store = state::persona_store;

// Create and update pass the store's result straight in, so both its error and its path are
// handled here.
CmdResult path_result(const Result<std::filesystem::path>& path) {
  if (!path) return fail_json(path.error());
  Json out = Json::object();
  out["path"] = utf8::path_text(*path);
  return out;
}

// The null on success only signals that out is filled; callers return the result as it is when it
// holds an error. On failure out is left unchanged.
CmdResult read_persona_arg(CommandContext& ctx, store::CustomPersona& out) {
  ZV_TRY(value, ctx.args.value("persona"));
  auto persona = personas::read_custom_persona(value);
  if (!persona) return fail_json(ctx.args.error("persona", persona.error()));
  out = std::move(*persona);
  return Json(nullptr);
}

CmdResult init_dir(CommandContext& ctx) {
  ZV_TRY(dir, store::init_dir(ctx.app));
  return Json(utf8::path_text(dir));
}

// Each file's raw text is handed over unparsed, so this handler refuses no entry for its content.
CmdResult list(CommandContext& ctx) {
  ZV_TRY(entries, store::list(ctx.app));
  Json out = Json::array();
  for (auto& e : entries) {
    Json row = Json::object();
    row["path"] = std::move(e.path);
    row["raw"] = std::move(e.raw);
    out.push_back(std::move(row));
  }
  return out;
}

CmdResult create(CommandContext& ctx) {
  store::CustomPersona persona;
  if (auto read = read_persona_arg(ctx, persona); !read) return read;
  return path_result(store::create(ctx.app, persona));
}

CmdResult update(CommandContext& ctx) {
  store::CustomPersona persona;
  if (auto read = read_persona_arg(ctx, persona); !read) return read;
  return path_result(store::update(ctx.app, persona));
}

// Deletion goes through the export destination service, not the store directly, because a copy may
// be wanted at exportPath.
CmdResult remove(CommandContext& ctx) {
  ZV_TRY(id, ctx.args.string("id"));
  ZV_TRY(export_path, ctx.args.get_optional("exportPath", &jsonread::as_string));
  // This is a view into export_path, which must stay alive and unchanged until delete_persona
  // returns.
  auto copy_to = export_path ? std::optional<std::string_view>(*export_path) : std::nullopt;
  ZV_TRY(removed, services::export_destination::delete_persona(ctx.app, id, copy_to));
  return Json(removed);
}

CmdResult overrides_read(CommandContext& ctx) {
  ZV_TRY(raw, store::overrides_read(ctx.app));
  return Json(std::move(raw));
}

// The text isn't parsed here; any check on it has to come from the store.
CmdResult overrides_write(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.string("raw"));
  ZV_TRY(store::overrides_write(ctx.app, raw));
  return Json(nullptr);
}

CmdResult reveal(CommandContext& ctx) {
  ZV_TRY(path, ctx.args.string("path"));
  ZV_TRY(store::reveal_in_explorer(path));
  return Json(nullptr);
}

}  // namespace

void register_personas_commands(Dispatcher& d) {
  d.bind_sync("personas_init_dir", init_dir);
  d.bind_sync("personas_list", list);
  d.bind_sync("personas_create", create);
  d.bind_sync("personas_update", update);
  d.bind_sync("personas_delete", remove);
  d.bind_sync("personas_overrides_read", overrides_read);
  d.bind_sync("personas_overrides_write", overrides_write);
  d.bind_sync("personas_reveal_in_explorer", reveal);
}

}  // namespace zv::commands
