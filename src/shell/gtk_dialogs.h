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
//
// The save dialog's question whether to replace an existing file is asked
// here too, in the toolkit's own words: the toolkit would ask it in a loop
// of its own, holding a grab. The toolkit's other prompts of the save dialog
// (its error messages) still do, but in a window group of the dialog's own,
// so their grab holds only the dialog and a close still reaches the window.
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
  // The save dialog's answer: a file that exists is saved over only once
  // the user says so.
  void chosen(std::optional<std::filesystem::path> path);
  void ask_replace(const std::filesystem::path& path);
  void replace_answered(bool replace);
  void close_replace_question();
  // Shows the save dialog, again after a "no" to replacing.
  void show_chooser();
  void finish_message(bool chosen);
  void dismiss_on_main();
  // Answers the prompts the toolkit runs over the save dialog, each in a
  // loop of its own, as "no", so those loops return.
  void answer_toolkit_prompts();

  Builder::State* st_;
  // Main thread only: the open dialog (at most one) and who waits for it.
  GtkFileChooserNative* chooser_ = nullptr;
  SaveAnswer save_done_;
  // While the save dialog asks whether to replace `replacing_` (the dialog
  // itself is hidden meanwhile, still open).
  GtkWidget* replace_ = nullptr;
  std::filesystem::path replacing_;
  GtkWidget* message_ = nullptr;
  MessageAnswer message_done_;
};

}  // namespace zv::shell
