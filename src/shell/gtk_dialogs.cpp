#include "shell/gtk_dialogs.h"

#include <chrono>
#include <future>
#include <memory>

namespace zv::shell {

template <class R>
R GtkDialogs::on_main(std::function<R()> fn, R fallback) {
  if (st_->on_main_thread()) return fn();
  struct Job {
    std::function<R()> fn;
    std::promise<R> done;
  };
  auto job = std::make_shared<Job>(Job{std::move(fn), {}});
  auto fut = job->done.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(p);
        j->done.set_value(j->fn());
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job), [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
  // When the window is gone nobody will show the dialog: answer as dismissed.
  while (fut.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (!st_->loop_running_) return fallback;
  }
  return fut.get();
}

std::optional<std::filesystem::path> GtkDialogs::run_save(const SaveDialogOptions& options) {
  if (open_) return std::nullopt;
  GtkFileChooserNative* d = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SAVE,
      "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_file_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, options.default_file_name.c_str());
  }
  for (const auto& [name, exts] : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    for (const auto& e : exts) gtk_file_filter_add_pattern(f, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, f);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  open_ = true;
  dismissed_ = false;
  open_chooser_ = GTK_NATIVE_DIALOG(d);
  std::optional<std::filesystem::path> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT && !dismissed_) {
    if (char* fn = gtk_file_chooser_get_filename(chooser)) {
      out = std::filesystem::path(fn);
      g_free(fn);
    }
  }
  open_chooser_ = nullptr;
  open_ = false;
  g_object_unref(d);
  return out;
}

bool GtkDialogs::run_message(const std::string& title, const std::string& text, const std::string& ok,
                             const std::string& cancel) {
  if (open_) return false;
  GtkWidget* d = gtk_message_dialog_new(parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        cancel.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                        cancel.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  if (!cancel.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
  }
  open_ = true;
  dismissed_ = false;
  open_message_ = GTK_DIALOG(d);
  int r = gtk_dialog_run(GTK_DIALOG(d));
  bool chosen = r == GTK_RESPONSE_OK && !dismissed_;
  open_message_ = nullptr;
  open_ = false;
  gtk_widget_destroy(d);
  return chosen;
}

void GtkDialogs::dismiss_on_main() {
  if (!open_) return;
  dismissed_ = true;
  // A prompt of the open dialog itself (the file chooser's "Replace?") runs
  // inside it: it is answered first, as "no", so the chooser unwinds from it.
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    GtkWindow* owner = gtk_window_get_transient_for(w);
    if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) && owner && owner != parent() &&
        GTK_WIDGET(w) != st_->window_) {
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free(all);
  if (open_message_) gtk_dialog_response(open_message_, GTK_RESPONSE_CANCEL);
  if (open_chooser_) gtk_native_dialog_hide(open_chooser_);
}

void GtkDialogs::dismiss_all() {
  if (st_->on_main_thread()) {
    dismiss_on_main();
    return;
  }
  g_main_context_invoke(
      nullptr,
      [](gpointer self) -> gboolean {
        static_cast<GtkDialogs*>(self)->dismiss_on_main();
        return G_SOURCE_REMOVE;
      },
      this);
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const SaveDialogOptions& options) {
  return on_main<std::optional<std::filesystem::path>>([this, &options] { return run_save(options); }, std::nullopt);
}

void GtkDialogs::message(const std::string& title, const std::string& text) {
  on_main<bool>([&] { return run_message(title, text, "", ""); }, false);
}

bool GtkDialogs::confirm(const std::string& title, const std::string& text, const std::string& ok_label,
                         const std::string& cancel_label) {
  return on_main<bool>([&] { return run_message(title, text, ok_label, cancel_label); }, false);
}

}  // namespace zv::shell
