#pragma once
// File and message dialogs, shown on the main thread; a worker posts the
// dialog there and waits for the answer. One dialog at a time, modal to the
// window: a request while one is open is answered as dismissed, and
// dismiss_all (the lock, a close request) ends the open one as dismissed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell_state.h"

namespace zv::shell {

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(Builder::State* st) : st_(st) {}

  std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override;
  void message(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& title, const std::string& text, const std::string& ok_label,
               const std::string& cancel_label) override;
  // Safe from any thread.
  void dismiss_all();
  // Main thread only: a dialog is open, and its loop still runs.
  bool is_open() const { return open_; }

 private:
  GtkWindow* parent() const { return st_->window_ ? GTK_WINDOW(st_->window_) : nullptr; }
  std::optional<std::filesystem::path> run_save(const SaveDialogOptions& options);
  bool run_message(const std::string& title, const std::string& text, const std::string& ok,
                   const std::string& cancel);
  template <class R>
  R on_main(std::function<R()> fn, R fallback);
  void dismiss_on_main();

  Builder::State* st_;
  // Main thread only. The open dialog (at most one), and whether it was
  // dismissed from outside: then its answer is "dismissed" whatever was chosen.
  bool open_ = false;
  bool dismissed_ = false;
  GtkNativeDialog* open_chooser_ = nullptr;
  GtkDialog* open_message_ = nullptr;
};

}  // namespace zv::shell
