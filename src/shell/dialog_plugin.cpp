// Save and message dialogs for the interface. Each call runs on a worker of
// the run time, which asks the main thread to show the dialog and waits, so a
// dialog never blocks the handling of other calls. "dismiss" closes the open
// one as dismissed (the interface locks).
#include "services/export_destination/grants.h"
#include "shell/plugin.h"

namespace zv::shell {

namespace {

std::string text_or(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

SaveDialogOptions save_options(const Json& args) {
  SaveDialogOptions o;
  o.title = text_or(args, "title");
  std::string default_path = text_or(args, "defaultPath");
  o.default_file_name = std::filesystem::path(default_path).filename().string();
  if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      std::vector<std::string> exts;
      for (const auto& e : f.value("extensions", Json::array())) {
        if (e.is_string()) exts.push_back(e.get<std::string>());
      }
      o.filters.emplace_back(f.value("name", ""), std::move(exts));
    }
  }
  return o;
}

class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(PluginHost& host, const std::string& command, const Json& raw, Reply reply) override {
    // Options may come flat or inside "options".
    Json args = raw.is_object() && raw.contains("options") && raw["options"].is_object() ? raw["options"] : raw;
    if (!args.is_object()) args = Json::object();
    AppHandle& app = host.app();
    if (command == "save") {
      app.runtime().spawn([&app, options = save_options(args), reply] {
        auto chosen = app.dialogs().save_file(options);
        if (chosen) services::export_destination::grant(app, *chosen);
        reply(true, chosen ? Json(chosen->string()) : Json(nullptr));
      });
      return true;
    }
    if (command == "dismiss") {
      host.dismiss_dialogs();
      reply(true, Json(nullptr));
      return true;
    }
    if (command == "message") {
      std::string title = text_or(args, "title", host.context().config.product_name);
      std::string text = text_or(args, "message");
      std::string ok = text_or(args, "okButtonLabel", "OK");
      std::string cancel = text_or(args, "cancelButtonLabel");
      app.runtime().spawn([&app, title, text, ok, cancel, reply] {
        if (cancel.empty()) {
          app.dialogs().message(title, text);
          reply(true, Json(true));
        } else {
          reply(true, Json(app.dialogs().confirm(title, text, ok, cancel)));
        }
      });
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
