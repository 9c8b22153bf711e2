// Save and message dialogs for the interface. A call shows its dialog and
// returns; the dialog's answer is the call's reply, so neither the main
// thread nor a worker waits while the dialog is open. "dismiss" closes the
// open one as dismissed (the interface locks).
#include "base/json_read.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "commands/dispatcher.h"
#include "services/export_destination/grants.h"
#include "shell/capability.h"
#include "shell/plugin.h"

namespace zv::shell {

namespace {

using Filter = std::pair<std::string, std::vector<std::string>>;

Result<Filter> read_filter(const Json& v) {
  ZV_TRY(f, strict::Fields::open_object(v, "DialogFilter"));
  Filter out;
  ZV_TRY(f.required("name", out.first, &jsonread::as_string));
  ZV_TRY(f.required("extensions", out.second, &jsonread::as_string_list));
  return out;
}

Result<std::vector<Filter>> read_filters(const Json& v) {
  if (!v.is_array()) return fail(jsonread::invalid_type(v, "a sequence"));
  std::vector<Filter> out;
  for (const auto& item : v) {
    ZV_TRY(filter, read_filter(item));
    out.push_back(std::move(filter));
  }
  return out;
}

std::expected<SaveDialogOptions, Json> save_options(const Args& call) {
  SaveDialogOptions o;
  ZV_TRY(title, call.get_optional("title", &jsonread::as_string));
  ZV_TRY(default_path, call.get_optional("defaultPath", &jsonread::as_string));
  ZV_TRY(filters, call.get_optional("filters", &read_filters));
  o.title = title.value_or("");
  o.default_file_name = std::filesystem::path(default_path.value_or("")).filename().string();
  o.filters = filters.value_or(std::vector<Filter>{});
  return o;
}

std::expected<MessageDialogOptions, Json> message_options(const Args& call, const std::string& product_name) {
  ZV_TRY(title, call.get_optional("title", &jsonread::as_string));
  ZV_TRY(text, call.get("message", &jsonread::as_string));
  ZV_TRY(ok, call.get_optional("okButtonLabel", &jsonread::as_string));
  ZV_TRY(cancel, call.get_optional("cancelButtonLabel", &jsonread::as_string));
  return MessageDialogOptions{title.value_or(product_name), std::move(text), ok.value_or("OK"), cancel.value_or("")};
}

// The one place where the save dialog's chosen path goes back to the page.
// The answer grants that one path to the export that follows.
void answer_save(AppHandle& app, const Reply& reply, const std::optional<std::filesystem::path>& chosen) {
  if (chosen) services::export_destination::grant(app, *chosen);
  reply(true, chosen ? Json(utf8::path_text(*chosen)) : Json(nullptr));
}

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(PluginHost& host, const std::string& command, const Json& raw, Reply reply) override {
    Args call(plugin_call_name(name(), command), raw);
    // Options may come flat or inside "options".
    auto boxed = call.optional_value("options");
    if (!boxed) return reply(false, boxed.error()), true;
    if (*boxed && !(*boxed)->is_object()) {
      return reply(false, call.error("options", jsonread::invalid_type(**boxed, "a map"))), true;
    }
    Args options(call.command(), *boxed ? **boxed : raw);
    if (command == "save") {
      auto o = save_options(options);
      if (!o) return reply(false, o.error()), true;
      host.show_save_dialog(*o, [&app = host.app(), reply](std::optional<std::filesystem::path> chosen) {
        answer_save(app, reply, chosen);
      });
      return true;
    }
    if (command == "dismiss") {
      host.dismiss_dialogs();
      reply(true, Json(nullptr));
      return true;
    }
    if (command == "message") {
      auto o = message_options(options, host.context().config.product_name);
      if (!o) return reply(false, o.error()), true;
      // A message without a cancel label has only OK: it answers true however it closes.
      const bool question = !o->cancel_label.empty();
      host.show_message_dialog(*o, [reply, question](bool ok) { reply(true, Json(question ? ok : true)); });
      return true;
    }
    return false;
  }
};

class ProcessPlugin : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(PluginHost& host, const std::string& command, const Json&, Reply reply) override {
    // Ending the process is deliberately absent: the interface may only restart.
    if (command != "restart") return false;
    auto s = host.restart();
    if (s) reply(true, Json(nullptr));
    else reply(false, Json(s.error()));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace zv::shell
