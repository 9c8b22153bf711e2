#pragma once
// File and message dialogs, shown on the main thread without a loop of their
// own: a dialog is shown, the main loop goes on as always, and the dialog's
// response answers its caller. A dialog run in a nested loop would handle the
// page's messages and replies re-entrantly, under the handler of the message
// that opened it. One dialog at a time, kept above the window: a request
// while one is open is answered as dismissed, and dismiss_all (the lock, a
// close request) ends the open one as dismissed. The dialog takes no grab of
// the window's input: a grab would swallow every close the user makes (the
// page's close button, Ctrl+Q, the window manager's close) for as long as the
// dialog stays open, and Quit must always end.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell_state.h"

namespace zv::shell {

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(Builder::State* st) : st_(st) {}
  ~GtkDialogs() override;

  // Main thread only: show the dialog and return; `done` is called once, on
  // the main thread, when the dialog is answered, cancelled or dismissed.
  void show_save(const SaveDialogOptions& options, SaveAnswer done);
  void show_message(const MessageDialogOptions& options, MessageAnswer done);

  // Blocking forms for the core's workers: the dialog is shown on the main
  // thread and the worker waits for its answer. Never from the main thread
  // (that would take a nested loop): there they answer as dismissed.
  std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override;
  void message(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& title, const std::string& text, const std::string& ok_label,
               const std::string& cancel_label) override;

  // Safe from any thread.
  void dismiss_all();
  // Main thread only: a dialog is open.
  bool is_open() const { return chooser_ != nullptr || message_ != nullptr; }

 private:
  GtkWindow* parent() const { return st_->window_ ? GTK_WINDOW(st_->window_) : nullptr; }
  template <class R>
  R wait_on_main(std::function<void(std::function<void(R)>)> show, R fallback);
  // Closes the open dialog and answers its caller (nullopt / false when
  // dismissed).
  void finish_save(std::optional<std::filesystem::path> chosen);
  void finish_message(bool chosen);
  void dismiss_on_main();

  Builder::State* st_;
  // Main thread only: the open dialog (at most one) and who waits for it.
  GtkFileChooserNative* chooser_ = nullptr;
  SaveAnswer save_done_;
  GtkWidget* message_ = nullptr;
  MessageAnswer message_done_;
};

}  // namespace zv::shell
