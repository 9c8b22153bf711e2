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
#include "shell/page_text.h"
#include "shell/plugin.h"

namespace zv::shell {

namespace {

using Filter = std::pair<std::string, std::vector<std::string>>;

// A name the dialog shows or matches with (page_text.h): refused when longer
// than its kind allows.
template <std::size_t kMaxBytes>
Result<std::string> as_name(const Json& v) {
  ZV_TRY(s, jsonread::as_string(v));
  ZV_TRY(page_text::check_name(s, kMaxBytes));
  return s;
}

Result<std::vector<std::string>> as_patterns(const Json& v) {
  ZV_TRY(all, jsonread::as_string_list(v));
  ZV_TRY(page_text::check_count(all.size(), page_text::kPatternsPerFilter, "extensions"));
  for (const auto& p : all) ZV_TRY(page_text::check_name(p, page_text::kPatternBytes));
  return all;
}

// The path's file name prefills the dialog: a path no file system holds is
// refused, not shortened into another name.
Result<std::string> as_default_path(const Json& v) {
  ZV_TRY(s, as_name<page_text::kPathBytes>(v));
  ZV_TRY(page_text::check_name(std::filesystem::path(s).filename().native(), page_text::kFileNameBytes));
  return s;
}

Result<Filter> read_filter(const Json& v) {
  ZV_TRY(f, strict::Fields::open_object(v, "DialogFilter"));
  Filter out;
  ZV_TRY(f.required("name", out.first, &as_name<page_text::kLabelBytes>));
  ZV_TRY(f.required("extensions", out.second, &as_patterns));
  return out;
}

Result<std::vector<Filter>> read_filters(const Json& v) {
  if (!v.is_array()) return fail(jsonread::invalid_type(v, "a sequence"));
  ZV_TRY(page_text::check_count(v.size(), page_text::kFilters, "filters"));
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
  ZV_TRY(default_path, call.get_optional("defaultPath", &as_default_path));
  ZV_TRY(filters, call.get_optional("filters", &read_filters));
  o.title = page_text::clipped_title(title.value_or(""));
  o.default_file_name = std::filesystem::path(default_path.value_or("")).filename().string();
  o.filters = filters.value_or(std::vector<Filter>{});
  return o;
}

std::expected<MessageDialogOptions, Json> message_options(const Args& call, const std::string& product_name) {
  ZV_TRY(title, call.get_optional("title", &jsonread::as_string));
  ZV_TRY(text, call.get("message", &jsonread::as_string));
  ZV_TRY(ok, call.get_optional("okButtonLabel", &as_name<page_text::kLabelBytes>));
  ZV_TRY(cancel, call.get_optional("cancelButtonLabel", &as_name<page_text::kLabelBytes>));
  return MessageDialogOptions{page_text::clipped_title(title.value_or(product_name)), page_text::clipped_message(text),
                              ok.value_or("OK"), cancel.value_or("")};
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
