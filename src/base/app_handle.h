#pragma once
// What command handlers and services may ask of the application: its
// directories, events to the interface, dialogs, the async run time and the
// managed registries. The window shell implements it; tests and the headless
// runner supply their own.
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/managed_state.h"
#include "base/result.h"
#include "base/runtime.h"

namespace zv {

struct SaveDialogOptions {
  std::string title;
  std::string default_file_name;
  // (name, extensions) pairs, e.g. {"PDF", {"pdf"}}.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Asks the user where to save; nullopt when the dialog was dismissed.
  // Blocks the caller; safe to call from a worker thread.
  virtual std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) = 0;
  // Shows a message to the user.
  virtual void message(const std::string& title, const std::string& text) = 0;
  // Asks a question with an OK and a cancel button; answers whether OK was
  // chosen. Blocks the caller like save_file.
  virtual bool confirm(const std::string& title, const std::string& text, const std::string& ok_label,
                       const std::string& cancel_label) {
    message(title, text);
    return true;
  }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user data directory, resolved on every call.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // Where the application's bundled resources live.
  virtual Result<std::filesystem::path> resource_dir() const = 0;

  // Sends an event to every listener of the interface. Safe from any thread.
  virtual Status emit(const std::string& event, const Json& payload) = 0;

  virtual Dialogs& dialogs() = 0;
  virtual Runtime& runtime() = 0;
  virtual ManagedState& managed() = 0;

  // Registered value by type; a missing registration is a broken invariant.
  template <class T>
  T& state() {
    auto p = managed().try_get<T>();
    if (!p) throw std::logic_error(std::string("state not managed: ") + ManagedState::type_name<T>());
    return *p;
  }
};

}  // namespace zv
