#pragma once
// The window shell's state, shared by the files that make up the shell: the
// window and its policy (window.cpp), the IPC bridge (ipc_bridge.cpp), the
// scheme handlers (scheme_handlers.cpp), the dialogs (gtk_dialogs.cpp), the
// automation driver (automation_driver.cpp) and the `core:` commands
// (core_plugin.cpp). Included by those files only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/data_dir.h"
#include "base/runtime.h"
#include "shell/drawing_mode.h"
#include "shell/shell.h"

namespace zv::shell {

inline constexpr const char* kScheme = "zv";
inline constexpr std::string_view kOrigin = "zv://app";
inline constexpr const char* kMessageHandler = "zv_ipc";

#ifdef NDEBUG
inline constexpr bool kDebugBuild = false;
#else
inline constexpr bool kDebugBuild = true;
#endif

// The app's own page: the origin followed by a path.
bool is_app_uri(std::string_view uri);
bool is_asset_uri(std::string_view uri);

Json size_json(int w, int h);
Json point_json(int x, int y);

class GtkDialogs;
struct PageCall;
class PageInbox;

struct Builder::State : AppHandle, PluginHost {
  State();
  ~State() override;

  // AppHandle
  Result<std::filesystem::path> app_data_dir() const override { return resolve_app_data_dir(); }
  Result<std::filesystem::path> resource_dir() const override { return executable_dir() / "resources"; }
  Status emit(const std::string& event, const Json& payload) override;
  Dialogs& dialogs() override;
  Runtime& runtime() override { return *runtime_; }
  ManagedState& managed() override { return managed_; }

  // PluginHost
  AppHandle& app() override { return *this; }
  const AppContext& context() const override { return context_; }
  Status restart() override;
  const std::filesystem::path& executable() const override { return exe_path_; }
  void show_save_dialog(const SaveDialogOptions& options, SaveAnswer done) override;
  void show_message_dialog(const MessageDialogOptions& options, MessageAnswer done) override;
  void dismiss_dialogs() override;
  // Asks the window to close as its close button does. An open dialog is
  // dismissed first and the request follows once it is gone, and once a
  // loop the toolkit ran for it (a prompt of the save dialog's own) returned.
  void request_close();
  // The window's close, carried out now (at any depth of the main loop).
  void close_window();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void flush_events();
  void set_page_ready(bool ready);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void carry_out(PageCall call, Reply answer);
  // Runs `job` on the main thread, from a later turn of its loop.
  static void to_main(std::function<void()> job);
  // Whether a message that did not read as JSON carries this page's token.
  bool holds_token(JSCValue* message) const;
  // The page's requests to move or maximize the undecorated window.
  void move_or_maximize(const std::string& kind);
  void dispatch(const std::string& name, Json args, Reply reply);
  void dispatch_plugin(const std::string& name, const Json& args, const Reply& reply);
  // Runs the automation driver once the page first says it is ready.
  void start_driver();
  void window_event(WindowEvent& event) {
    if (on_window_event_) on_window_event_(*this, event);
  }
  Status build_window();

  AppContext context_;
  RunOptions options_;
  ManagedState managed_;
  std::unique_ptr<Runtime> runtime_;
  DrawingMode drawing_;
  std::unique_ptr<GtkDialogs> dialogs_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  WindowEventHandler on_window_event_;
  SetupHook setup_;
  std::vector<std::string> argv_;
  std::filesystem::path exe_path_;
  std::string token_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_running_{false};

  std::vector<std::filesystem::path> asset_dirs_;
  // The app's own files, decoded while the page's process starts.
  std::unique_ptr<DecodedAssets> decoded_assets_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false, maximized_ = false, minimized_ = false;
  int last_w_ = -1, last_h_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  bool driver_started_ = false;
  // A close of ours is being carried out (close_window).
  bool closing_ = false;

  // The page's messages not yet carried out; made with the run time.
  std::unique_ptr<PageInbox> inbox_;

  std::mutex events_mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  bool page_ready_ = false;
  bool flush_scheduled_ = false;
};

// The `core:app`, `core:event`, `core:webview` and `core:window` commands.
std::vector<std::unique_ptr<Plugin>> make_core_plugins(Builder::State& state);

// The web context's handlers of the app's scheme and the asset scheme.
void register_scheme_handlers(WebKitWebContext* wctx, Builder::State& state);

// Lets WebKitWebDriver drive the window's view.
void allow_automation(WebKitWebContext* wctx, Builder::State& state);

}  // namespace zv::shell
