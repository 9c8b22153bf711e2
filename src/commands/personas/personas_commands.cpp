#include "commands/personas/persona_record.h"
#include "base/utf8.h"
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/export_destination/copies.h"
#include "state/persona_store.h"

namespace zv::commands {

namespace {

namespace store = state::persona_store;

CmdResult path_result(const Result<std::filesystem::path>& path) {
  if (!path) return fail_json(path.error());
  Json out = Json::object();
  out["path"] = utf8::path_text(*path);
  return out;
}

CmdResult read_persona_arg(CommandContext& ctx, store::CustomPersona& out) {
  ZV_ARG(value, ctx.args.value("persona"));
  auto persona = personas::read_custom_persona(value);
  if (!persona) return fail_json(ctx.args.error("persona", persona.error()));
  out = std::move(*persona);
  return Json(nullptr);
}

CmdResult init_dir(CommandContext& ctx) {
  auto dir = store::init_dir(ctx.app);
  if (!dir) return fail_json(dir.error());
  return Json(utf8::path_text(*dir));
}

CmdResult list(CommandContext& ctx) {
  auto entries = store::list(ctx.app);
  if (!entries) return fail_json(entries.error());
  Json out = Json::array();
  for (auto& e : *entries) {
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

CmdResult remove(CommandContext& ctx) {
  ZV_ARG(id, ctx.args.string("id"));
  ZV_ARG(export_path, ctx.args.get_optional("exportPath", &jsonread::as_string));
  auto copy_to = export_path ? std::optional<std::string_view>(*export_path) : std::nullopt;
  auto removed = services::export_destination::delete_persona(ctx.app, id, copy_to);
  if (!removed) return fail_json(removed.error());
  return Json(*removed);
}

CmdResult overrides_read(CommandContext& ctx) {
  auto raw = store::overrides_read(ctx.app);
  if (!raw) return fail_json(raw.error());
  return Json(std::move(*raw));
}

CmdResult overrides_write(CommandContext& ctx) {
  ZV_ARG(raw, ctx.args.string("raw"));
  auto written = store::overrides_write(ctx.app, raw);
  if (!written) return fail_json(written.error());
  return Json(nullptr);
}

CmdResult reveal(CommandContext& ctx) {
  ZV_ARG(path, ctx.args.string("path"));
  auto opened = store::reveal_in_explorer(path);
  if (!opened) return fail_json(opened.error());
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
