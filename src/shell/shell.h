#pragma once
// The window shell: one GTK window with a WebKit webview showing the embedded
// interface, the IPC bridge between the page and the core, the shell's own
// plugins and the application handle the core's commands run with. This
// header is free of GTK so the application library can use it.
#include <functional>
#include <memory>
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/managed_state.h"
#include "base/result.h"
#include "shell/window_event.h"
#include "shell/app_context.h"
#include "shell/plugin.h"

namespace zv::shell {

// The command dispatcher: answers false (replying nothing) for a name it does
// not know; otherwise replies exactly once, possibly later from a worker.
using InvokeHandler = std::function<bool(AppHandle& app, const std::string& name, Json args, Reply reply)>;
using WindowEventHandler = std::function<void(AppHandle& app, WindowEvent& event)>;
using SetupHook = std::function<void(AppHandle& app)>;

// Runs JavaScript in the page and waits (spinning the event loop) for the
// value of its returned promise. Given to a driver, never to the interface.
class PageDriver {
 public:
  virtual ~PageDriver() = default;
  // `body` is the body of an async function; its result must be JSON.
  virtual Result<Json> call(const std::string& body) = 0;
  virtual AppHandle& app() = 0;
};

struct RunOptions {
  // Lets WebKitWebDriver control the webview (explicit --automation only).
  bool automation = false;
  // When set, runs on the main thread once the page has said it is ready,
  // then the shell quits. Used by benchmarks that need the real webview.
  std::function<void(PageDriver&)> driver;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Values handed to command handlers by type; register before run.
  ManagedState& managed();
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);

  // Initialises GTK, creates the window of the context, calls the setup hook
  // and runs the event loop until the window is gone. Fails when the shell
  // cannot start (for example without a display). `argc`/`argv` are handed
  // to GTK, which removes the options it knows.
  Status run(int* argc, char*** argv, AppContext context, RunOptions options);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zv::shell
