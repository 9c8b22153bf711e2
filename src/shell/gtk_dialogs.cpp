#include "shell/gtk_dialogs.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>

#include "shell/page_text.h"
#include "state/export_folder.h"

namespace zv::shell {

namespace {

// The toolkit's own question before a save replaces a file, in its own
// words and translations: the dialog the user answers is the toolkit's, and
// the question reads as its part.
constexpr const char* kToolkitDomain = "gtk30";
constexpr const char* kReplaceQuestion = "A file named “%s” already exists.  Do you want to replace it?";
constexpr const char* kReplaceDetail = "The file already exists in “%s”.  Replacing it will overwrite its contents.";
constexpr const char* kReplaceCancel = "_Cancel";
constexpr const char* kReplaceAccept = "_Replace";

const char* toolkit_text(const char* text) { return g_dgettext(kToolkitDomain, text); }

// The save dialog's own window when the toolkit shows it in this process
// (not when the desktop shows it for us, through its portal).
GtkWindow* chooser_window(GtkWindow* parent) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !found; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(GTK_WIDGET(w)) &&
        gtk_window_get_transient_for(w) == parent) {
      found = w;
    }
  }
  g_list_free(all);
  return found;
}

// The user's documents folder as the desktop names it (XDG user dirs).
std::optional<std::filesystem::path> documents_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!dir) return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace

GtkDialogs::~GtkDialogs() {
  // The process is ending: the dialogs' signals must not reach this object
  // any more; their windows go with the display.
  if (chooser_) g_signal_handlers_disconnect_by_data(chooser_, this);
  if (message_) g_signal_handlers_disconnect_by_data(message_, this);
  if (replace_) g_signal_handlers_disconnect_by_data(replace_, this);
}

void GtkDialogs::show_save(const SaveDialogOptions& asked, SaveAnswer done) {
  if (is_open()) {
    done(std::nullopt);
    return;
  }
  // Whoever asked, the toolkit lays out only what the window can show at once.
  const SaveDialogOptions options = page_text::fitted(asked);
  GtkFileChooserNative* d = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SAVE,
      "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  // Asked by chosen(), in the main loop, unless the desktop's dialog asks it.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  // Never the process's working folder ("/" when started from a menu).
  const std::filesystem::path start = state::export_folder::starting_folder(*st_, documents_folder(), g_get_home_dir());
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (!options.default_file_name.empty()) {
    gtk_file_chooser_set_current_name(chooser, options.default_file_name.c_str());
  }
  for (const auto& [name, exts] : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, name.c_str());
    for (const auto& e : exts) gtk_file_filter_add_pattern(f, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, f);
  }
  // Above the window (its parent), without the grab a modal dialog takes
  // (gtk_dialogs.h).
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), FALSE);
  chooser_ = d;
  save_done_ = std::move(done);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer self) {
                     std::optional<std::filesystem::path> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* fn = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         chosen = std::filesystem::path(fn);
                         g_free(fn);
                       }
                     }
                     static_cast<GtkDialogs*>(self)->chosen(std::move(chosen));
                   }),
                   this);
  show_chooser();
}

void GtkDialogs::show_chooser() {
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
  GtkWindow* own = chooser_window(parent());
  if (!own) {
    // The desktop's dialog, in a process of its own, asks before it replaces.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser_), TRUE);
    return;
  }
  // The prompts the toolkit runs over its dialog take their grab in the
  // dialog's window group: one of its own keeps the window's input free.
  if (!gtk_window_has_group(own)) {
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, own);
    g_object_unref(group);
  }
}

void GtkDialogs::chosen(std::optional<std::filesystem::path> path) {
  if (!chooser_) return;
  const bool asks_itself = gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser_));
  // Anything under that name counts, a link to nowhere too: the export would
  // write through it.
  std::error_code ec;
  if (path && !asks_itself && std::filesystem::exists(std::filesystem::symlink_status(*path, ec)) &&
      !std::filesystem::is_directory(*path, ec)) {
    ask_replace(*path);
    return;
  }
  finish_save(std::move(path));
}

void GtkDialogs::ask_replace(const std::filesystem::path& path) {
  char* name = g_filename_display_basename(path.c_str());
  char* folder = g_filename_display_basename(path.parent_path().c_str());
  // Kept above the window without a grab of its input (gtk_dialogs.h); the
  // save dialog is hidden meanwhile, and comes back if the user says no.
  GtkWidget* q = gtk_message_dialog_new(parent(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                        toolkit_text(kReplaceQuestion), name);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(q), toolkit_text(kReplaceDetail), folder);
  g_free(name);
  g_free(folder);
  gtk_dialog_add_button(GTK_DIALOG(q), toolkit_text(kReplaceCancel), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(q), toolkit_text(kReplaceAccept), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(q), GTK_RESPONSE_ACCEPT);
  replace_ = q;
  replacing_ = path;
  g_signal_connect(q, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     static_cast<GtkDialogs*>(self)->replace_answered(response == GTK_RESPONSE_ACCEPT);
                   }),
                   this);
  gtk_widget_show(q);
}

void GtkDialogs::close_replace_question() {
  if (!replace_) return;
  GtkWidget* q = std::exchange(replace_, nullptr);
  g_signal_handlers_disconnect_by_data(q, this);
  gtk_widget_destroy(q);
}

void GtkDialogs::replace_answered(bool replace) {
  if (!replace_) return;
  close_replace_question();
  std::filesystem::path path = std::exchange(replacing_, {});
  if (replace) {
    finish_save(std::move(path));
    return;
  }
  // Back to the save dialog, at the name the user gave, to choose another.
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser_), path.c_str());
  show_chooser();
}

void GtkDialogs::finish_save(std::optional<std::filesystem::path> chosen) {
  if (!chooser_) return;
  close_replace_question();
  replacing_.clear();
  GtkFileChooserNative* d = std::exchange(chooser_, nullptr);
  SaveAnswer done = std::exchange(save_done_, nullptr);
  g_signal_handlers_disconnect_by_data(d, this);
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(d));
  // The next save dialog opens where this one saved. Not kept, the next one
  // opens in the documents folder: nothing to tell the user.
  if (chosen) (void)state::export_folder::remember(*st_, *chosen);
  // Let go of the dialog once the toolkit has unwound from the response (or
  // from a prompt of the dialog's own) that brought us here.
  g_idle_add(
      [](gpointer p) -> gboolean {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(p));
        g_object_unref(p);
        return G_SOURCE_REMOVE;
      },
      d);
  done(std::move(chosen));
}

void GtkDialogs::show_message(const MessageDialogOptions& asked, MessageAnswer done) {
  if (is_open()) {
    done(false);
    return;
  }
  const MessageDialogOptions options = page_text::fitted(asked);
  const bool question = !options.cancel_label.empty();
  // Kept above the window without a grab of its input (gtk_dialogs.h).
  GtkWidget* d = gtk_message_dialog_new(parent(), GTK_DIALOG_DESTROY_WITH_PARENT, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                        question ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", options.text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), options.title.c_str());
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(d), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), options.ok_label.empty() ? "OK" : options.ok_label.c_str(), GTK_RESPONSE_OK);
  }
  message_ = d;
  message_done_ = std::move(done);
  g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer self) {
                     static_cast<GtkDialogs*>(self)->finish_message(response == GTK_RESPONSE_OK);
                   }),
                   this);
  gtk_widget_show(d);
}

void GtkDialogs::finish_message(bool chosen) {
  if (!message_) return;
  GtkWidget* d = std::exchange(message_, nullptr);
  MessageAnswer done = std::exchange(message_done_, nullptr);
  g_signal_handlers_disconnect_by_data(d, this);
  gtk_widget_destroy(d);
  done(chosen);
}

void GtkDialogs::answer_toolkit_prompts() {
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
}

void GtkDialogs::dismiss_on_main() {
  if (!is_open()) return;
  // A prompt of the open dialog itself (one of the save dialog's error
  // messages) runs a loop of the toolkit's inside it: it is answered first,
  // so the dialog unwinds from it.
  answer_toolkit_prompts();
  finish_save(std::nullopt);
  finish_message(false);
}

void GtkDialogs::dismiss_all() {
  if (st_->on_main_thread()) {
    dismiss_on_main();
    return;
  }
  // Queued, never run in place: g_main_context_invoke would run it on this
  // thread whenever this thread can take the main context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkDialogs*>(self)->dismiss_on_main();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

template <class R>
R GtkDialogs::wait_on_main(std::function<void(std::function<void(R)>)> show, R fallback) {
  if (st_->on_main_thread()) {
    std::fprintf(stderr, "[shell] a dialog asked for on the main thread is answered as dismissed\n");
    return fallback;
  }
  struct Job {
    std::function<void(std::function<void(R)>)> show;
    std::shared_ptr<std::promise<R>> answer;
  };
  auto answer = std::make_shared<std::promise<R>>();
  auto fut = answer->get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->show([answer = j->answer](R r) { answer->set_value(std::move(r)); });
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(show), answer}, [](gpointer p) { delete static_cast<Job*>(p); });
  // When the window is gone nobody will answer the dialog: answer as dismissed.
  while (fut.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (!st_->loop_running_) return fallback;
  }
  return fut.get();
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const SaveDialogOptions& options) {
  using Chosen = std::optional<std::filesystem::path>;
  return wait_on_main<Chosen>([this, options](std::function<void(Chosen)> done) { show_save(options, std::move(done)); },
                              std::nullopt);
}

void GtkDialogs::message(const std::string& title, const std::string& text) {
  (void)confirm(title, text, "", "");
}

bool GtkDialogs::confirm(const std::string& title, const std::string& text, const std::string& ok_label,
                         const std::string& cancel_label) {
  MessageDialogOptions options{title, text, ok_label, cancel_label};
  return wait_on_main<bool>([this, options](std::function<void(bool)> done) { show_message(options, std::move(done)); },
                            false);
}

}  // namespace zv::shell
