#pragma once
// The window shell's plugins: the handlers of its own "plugin:<name>|<cmd>"
// commands. The capability is checked before a plugin sees a call.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"
#include "shell/app_context.h"

namespace zv::shell {

// Answers one call: ok with a value, or not ok with the error value. May be
// called from any thread, exactly once.
using Reply = std::function<void(bool ok, Json value)>;

// A save dialog's answer: the chosen path, or nullopt when it was cancelled,
// dismissed, or not shown because another dialog was open.
using SaveAnswer = std::function<void(std::optional<std::filesystem::path> chosen)>;

// A message (no cancel label: one OK button) or a question.
struct MessageDialogOptions {
  std::string title;
  std::string text;
  std::string ok_label;
  std::string cancel_label;
};
// Whether OK was chosen.
using MessageAnswer = std::function<void(bool ok)>;

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual AppHandle& app() = 0;
  virtual const AppContext& context() const = 0;
  // Replaces the running process with a fresh start of the same executable.
  virtual Status restart() = 0;
  // The executable's path as the process started: once an update has replaced
  // the file, the kernel's link names a deleted inode, not the new program.
  virtual const std::filesystem::path& executable() const = 0;
  // Shows a dialog and returns at once; the answer comes once, on the main
  // thread, when the dialog is answered or dismissed. Main thread only.
  virtual void show_save_dialog(const SaveDialogOptions& options, SaveAnswer done) = 0;
  virtual void show_message_dialog(const MessageDialogOptions& options, MessageAnswer done) = 0;
  // Closes the window's open dialog, if any, as dismissed: its caller gets
  // the dismissed answer even if the user had already chosen.
  virtual void dismiss_dialogs() = 0;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Handles one call that the capability allowed; answers false, replying
  // nothing, when the plugin has no such command.
  virtual bool handle(PluginHost& host, const std::string& command, const Json& args, Reply reply) = 0;
};

// File and message dialogs.
std::unique_ptr<Plugin> make_dialog_plugin();
// Process restart (the interface may not end the process).
std::unique_ptr<Plugin> make_process_plugin();
// Update check, download with signature check, and install.
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace zv::shell
