#include "shell/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/crypto.h"
#include "lib/data_dir.h"
#include "lib/dispatcher.h"
#include "lib/fs_util.h"
#include "lib/headless_app.h"
#include "lib/runtime.h"
#include "shell/asset_protocol.h"
#include "shell/bridge_script.h"

namespace zv::shell {

namespace {

constexpr const char* kScheme = "zv";
constexpr std::string_view kOrigin = "zv://app";
constexpr const char* kMessageHandler = "zv_ipc";
constexpr const char* kResizedEvent = "zarn://window-resized";
constexpr const char* kMovedEvent = "zarn://window-moved";

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

bool is_app_uri(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.starts_with(kOrigin) && uri[kOrigin.size()] == '/';
}

bool is_asset_uri(std::string_view uri) { return uri.starts_with(kAssetPrefix); }

std::filesystem::path cache_base() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".cache";
  return {};
}

}  // namespace

class GtkDialogs;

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

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void flush_events();
  void set_page_ready(bool ready);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch(const std::string& name, Json args, Reply reply);
  bool handle_core(const std::string& plugin, const std::string& command, const Json& args, const Reply& reply);
  void window_event(WindowEvent& event) {
    if (on_window_event_) on_window_event_(*this, event);
  }
  Status build_window();

  AppContext context_;
  RunOptions options_;
  ManagedState managed_;
  std::unique_ptr<Runtime> runtime_;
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
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false, maximized_ = false, minimized_ = false;
  int last_w_ = -1, last_h_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
  bool driver_started_ = false;

  std::mutex events_mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  bool page_ready_ = false;
  bool flush_scheduled_ = false;
};

// ---------------------------------------------------------------------------
// Dialogs: shown on the main thread; a worker posts the dialog there and waits.

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(Builder::State* st) : st_(st) {}

  std::optional<std::filesystem::path> save_file(const SaveDialogOptions& options) override {
    return on_main<std::optional<std::filesystem::path>>(
        [this, &options]() -> std::optional<std::filesystem::path> {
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
          std::optional<std::filesystem::path> out;
          if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
            if (char* fn = gtk_file_chooser_get_filename(chooser)) {
              out = std::filesystem::path(fn);
              g_free(fn);
            }
          }
          g_object_unref(d);
          return out;
        },
        std::nullopt);
  }

  void message(const std::string& title, const std::string& text) override {
    on_main<bool>([&] { return run_message(title, text, "", ""); }, false);
  }

  bool confirm(const std::string& title, const std::string& text, const std::string& ok_label,
               const std::string& cancel_label) override {
    return on_main<bool>([&] { return run_message(title, text, ok_label, cancel_label); }, false);
  }

 private:
  GtkWindow* parent() const { return st_->window_ ? GTK_WINDOW(st_->window_) : nullptr; }

  bool run_message(const std::string& title, const std::string& text, const std::string& ok,
                   const std::string& cancel) {
    GtkWidget* d = gtk_message_dialog_new(parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          cancel.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          cancel.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (!cancel.empty()) {
      gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    }
    int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return r == GTK_RESPONSE_OK;
  }

  template <class R>
  R on_main(std::function<R()> fn, R fallback) {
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

  Builder::State* st_;
};

// ---------------------------------------------------------------------------

Builder::State::State() : runtime_(std::make_unique<Runtime>()), dialogs_(std::make_unique<GtkDialogs>(this)) {
  auto secret = crypto::random_bytes(32);
  token_ = crypto::to_hex(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
}

Builder::State::~State() = default;

Dialogs& Builder::State::dialogs() { return *dialogs_; }

namespace {
constexpr guint kEventFlushDelayMs = 8;
}  // namespace

Status Builder::State::emit(const std::string& event, const Json& payload) {
  bool schedule = false;
  {
    std::lock_guard lock(events_mu_);
    events_.emplace_back(event, dump_compact(payload));
    if (page_ready_ && !flush_scheduled_) flush_scheduled_ = schedule = true;
  }
  if (schedule) {
    // Events gathered over a few milliseconds go to the page as one script:
    // a stream of thousands of small events a second, each its own script,
    // keeps the page from ever drawing the text it carries.
    g_timeout_add(
        kEventFlushDelayMs,
        [](gpointer p) -> gboolean {
          static_cast<State*>(p)->flush_events();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return {};
}

void Builder::State::flush_events() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(events_mu_);
    flush_scheduled_ = false;
    if (!page_ready_ || !view_) return;
    batch.swap(events_);
  }
  if (batch.empty()) return;
  std::string js = "window.__ipc&&window.__ipc._emit([";
  for (const auto& [name, payload] : batch) {
    js += '[';
    js += dump_compact(Json(name));
    js += ',';
    js += payload;
    js += "],";
  }
  js += "]);void 0;";
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Builder::State::set_page_ready(bool ready) {
  {
    std::lock_guard lock(events_mu_);
    page_ready_ = ready;
  }
  if (ready) flush_events();
}

Status Builder::State::restart() {
  if (exe_path_.empty()) return fail("cannot find the running executable");
  const auto& exe = exe_path_;
  // Give the reply a moment to reach the page, then replace the process.
  struct Restart {
    std::string exe;
    std::vector<std::string> argv;
  };
  auto* r = new Restart{exe.string(), argv_};
  g_timeout_add(
      150,
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Restart*>(p);
        std::vector<char*> args;
        for (auto& a : r->argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(r->exe.c_str(), args.data());
        std::fprintf(stderr, "[shell] restart failed: %s\n", fsx::os_error(errno).c_str());
        delete r;
        return G_SOURCE_REMOVE;
      },
      r);
  return {};
}

// ---------------------------------------------------------------------------
// Calls from the page.

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
};

void send_reply(const PendingReply& p, bool ok, const Json& value) {
  // Sent as text and parsed by the page: a structured value loses the key
  // order of records on its way to the page.
  std::string envelope = std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + dump_compact(value) + "}";
  JSCValue* v = jsc_value_new_string(p.ctx, envelope.c_str());
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.ctx);
}

// A reply that may be called from any thread; it is delivered on the main
// thread, once.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  struct Shared {
    PendingReply pending;
    std::atomic<bool> used{false};
  };
  auto shared = std::make_shared<Shared>();
  shared->pending = {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(ctx))};
  return [shared](bool ok, Json value) {
    if (shared->used.exchange(true)) return;
    struct Job {
      PendingReply pending;
      bool ok;
      Json value;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          send_reply(j->pending, j->ok, j->value);
          return G_SOURCE_REMOVE;
        },
        new Job{shared->pending, ok, std::move(value)}, [](gpointer p) { delete static_cast<Job*>(p); });
  };
}

}  // namespace

void Builder::State::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  char* raw = jsc_value_to_json(value, 0);
  Json msg = raw ? parse_or_discarded(raw) : Json();
  g_free(raw);
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // Only the app's own page, in its top frame, holds the token.
  if (!msg.is_object() || !msg.value("t", Json()).is_string() ||
      !crypto::constant_time_equal(msg["t"].get<std::string>(), token_) || !uri || !is_app_uri(uri)) {
    std::fprintf(stderr, "[shell] refused a message from outside the app's page\n");
    webkit_script_message_reply_return_error_message(reply, "IPC refused");
    return;
  }
  std::string kind = msg.value("k", "");
  Reply answer = make_reply(reply, jsc_value_get_context(value));
  if (kind == "ready") {
    answer(true, nullptr);
    set_page_ready(true);
    if (options_.driver && !driver_started_) {
      driver_started_ = true;
      g_idle_add(
          [](gpointer p) -> gboolean {
            auto* st = static_cast<State*>(p);
            struct Driver : PageDriver {
              State* st;
              Result<Json> call(const std::string& body) override {
                struct Wait {
                  bool done = false;
                  Result<Json> out = fail("not run");
                } w;
                webkit_web_view_call_async_javascript_function(
                    st->view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                    [](GObject* o, GAsyncResult* r, gpointer p) {
                      auto* w = static_cast<Wait*>(p);
                      GError* err = nullptr;
                      JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &err);
                      if (!v) {
                        w->out = fail(err ? err->message : "script failed");
                        if (err) g_error_free(err);
                      } else {
                        char* text = jsc_value_to_json(v, 0);
                        w->out = text ? parse_or_discarded(text) : Json(nullptr);
                        g_free(text);
                        g_object_unref(v);
                      }
                      w->done = true;
                    },
                    &w);
                while (!w.done) g_main_context_iteration(nullptr, TRUE);
                return w.out;
              }
              AppHandle& app() override { return *st; }
            } driver;
            driver.st = st;
            st->options_.driver(driver);
            if (st->window_) gtk_widget_destroy(st->window_);
            return G_SOURCE_REMOVE;
          },
          this);
    }
    return;
  }
  if (kind == "drag" || kind == "toggle-maximize") {
    answer(true, nullptr);
    if (!window_) return;
    if (kind == "toggle-maximize") {
      maximized_ ? gtk_window_unmaximize(GTK_WINDOW(window_)) : gtk_window_maximize(GTK_WINDOW(window_));
      return;
    }
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return;
  }
  if (kind != "invoke") {
    answer(false, Json("IPC refused"));
    return;
  }
  std::string name = msg.value("name", "");
  Json args = Json::object();
  if (auto a = msg.find("args"); a != msg.end() && a->is_string()) {
    auto parsed = parse_ipc_args(a->get<std::string>());
    if (parsed.too_deep) {
      answer(false, Dispatcher::too_deep_error(name, parsed.too_deep_key));
      return;
    }
    if (!parsed.value.is_discarded()) args = std::move(parsed.value);
  }
  dispatch(name, std::move(args), std::move(answer));
}

void Builder::State::dispatch(const std::string& name, Json args, Reply reply) {
  if (name.starts_with("plugin:")) {
    if (auto allowed = check_plugin_command(context_.capability, name, "main", true); !allowed) {
      reply(false, Json(allowed.error()));
      return;
    }
    auto cmd = parse_plugin_invoke(name);
    if (cmd->plugin.starts_with("core:")) {
      if (!handle_core(cmd->plugin, cmd->command, args, reply)) {
        reply(false, Json(name + " is not supported by this shell"));
      }
      return;
    }
    for (auto& p : plugins_) {
      if (p->name() == cmd->plugin) {
        if (!p->handle(*this, cmd->command, args, reply)) {
          reply(false, Json(name + " is not supported by this shell"));
        }
        return;
      }
    }
    reply(false, Json("plugin " + cmd->plugin + " is not available"));
    return;
  }
  if (!invoke_ || !invoke_(*this, name, std::move(args), reply)) {
    reply(false, Json("Command " + name + " not found"));
  }
}

// ---------------------------------------------------------------------------
// The shell's built-in plugins: window, webview, app, event.

namespace {

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

Json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  Json j = Json::object();
  j["name"] = model ? Json(model) : Json(nullptr);
  j["size"] = size_json(r.width * s, r.height * s);
  j["position"] = point_json(r.x * s, r.y * s);
  j["scaleFactor"] = s;
  return j;
}

// Reads {width, height} or {x, y}, flat or under "value"; logical pixels
// unless "type" is "Physical".
std::optional<std::pair<int, int>> read_pair(const Json& args, const char* a, const char* b, int scale) {
  const Json& v = args.contains("value") && args["value"].is_object() ? args["value"] : args;
  if (!v.value(a, Json()).is_number() || !v.value(b, Json()).is_number()) return std::nullopt;
  double x = v[a].get<double>(), y = v[b].get<double>();
  if (v.value("type", "Logical") == "Physical" && scale > 0) {
    x /= scale;
    y /= scale;
  }
  return std::make_pair(static_cast<int>(x), static_cast<int>(y));
}

}  // namespace

bool Builder::State::handle_core(const std::string& plugin, const std::string& c, const Json& args,
                                 const Reply& reply) {
  const auto& cfg = context_.config;
  if (plugin == "core:app") {
    if (c == "version") return reply(true, cfg.version), true;
    if (c == "name") return reply(true, cfg.product_name), true;
    if (c == "identifier") return reply(true, cfg.identifier), true;
    if (c == "shell_version") return reply(true, "1.0.0"), true;
    if (c == "bundle_type") return reply(true, nullptr), true;
    if (c == "register_listener" || c == "remove_listener") return reply(true, nullptr), true;
    return false;
  }
  if (plugin == "core:event") {
    // Listeners live in the page's bridge; these keep the calls harmless.
    if (c == "listen" || c == "unlisten") return reply(true, nullptr), true;
    if (c == "emit" || c == "emit_to") {
      std::string event = args.value("event", "");
      if (event.empty()) return reply(false, "missing event name"), true;
      (void)emit(event, args.value("payload", Json()));
      return reply(true, nullptr), true;
    }
    return false;
  }
  if (!window_) return reply(false, "the window is not open"), true;
  GtkWindow* win = GTK_WINDOW(window_);
  int scale = gtk_widget_get_scale_factor(window_);
  auto inner = [&] {
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    return size_json(w * scale, h * scale);
  };
  auto position = [&] {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return point_json(x * scale, y * scale);
  };
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (plugin == "core:webview") {
    if (c == "get_all_webviews") return reply(true, Json::array({"main"})), true;
    if (c == "webview_position") return reply(true, point_json(0, 0)), true;
    if (c == "webview_size") return reply(true, inner()), true;
    if (c == "internal_toggle_devtools") {
      if (!kDebugBuild) return reply(false, "developer tools are disabled in this build"), true;
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      webkit_web_inspector_show(inspector);
      return reply(true, nullptr), true;
    }
    return false;
  }
  if (plugin != "core:window") return false;
  if (c == "get_all_windows") return reply(true, Json::array({"main"})), true;
  if (c == "scale_factor") return reply(true, scale), true;
  if (c == "inner_size" || c == "outer_size") return reply(true, inner()), true;
  if (c == "inner_position" || c == "outer_position") return reply(true, position()), true;
  if (c == "is_fullscreen") return reply(true, fullscreen_), true;
  if (c == "is_minimized") return reply(true, minimized_), true;
  if (c == "is_maximized") return reply(true, maximized_), true;
  if (c == "is_focused") return reply(true, static_cast<bool>(gtk_window_is_active(win))), true;
  if (c == "is_decorated") return reply(true, static_cast<bool>(gtk_window_get_decorated(win))), true;
  if (c == "is_resizable") return reply(true, static_cast<bool>(gtk_window_get_resizable(win))), true;
  if (c == "is_maximizable" || c == "is_minimizable" || c == "is_closable" || c == "is_enabled") {
    return reply(true, true), true;
  }
  if (c == "is_visible") return reply(true, static_cast<bool>(gtk_widget_get_visible(window_))), true;
  if (c == "is_always_on_top") return reply(true, false), true;
  if (c == "title") return reply(true, gtk_window_get_title(win) ? gtk_window_get_title(win) : ""), true;
  if (c == "theme") return reply(true, "dark"), true;
  if (c == "current_monitor") {
    return reply(true, monitor_json(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_)))), true;
  }
  if (c == "primary_monitor") return reply(true, monitor_json(gdk_display_get_primary_monitor(display))), true;
  if (c == "available_monitors") {
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return reply(true, all), true;
  }
  if (c == "monitor_from_point") {
    auto p = read_pair(args, "x", "y", 1);
    if (!p) return reply(false, "expected x and y"), true;
    return reply(true, monitor_json(gdk_display_get_monitor_at_point(display, p->first, p->second))), true;
  }
  if (c == "cursor_position") {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    return reply(true, point_json(x * scale, y * scale)), true;
  }
  if (c == "minimize") return gtk_window_iconify(win), reply(true, nullptr), true;
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    maximized_ ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
    return reply(true, nullptr), true;
  }
  if (c == "set_fullscreen") {
    bool on = args.value("value", false);
    on ? gtk_window_fullscreen(win) : gtk_window_unfullscreen(win);
    return reply(true, nullptr), true;
  }
  if (c == "set_size") {
    auto s = read_pair(args, "width", "height", scale);
    if (!s || s->first <= 0 || s->second <= 0) return reply(false, "expected a positive width and height"), true;
    // The minimum size of the configuration still holds.
    gtk_window_resize(win, s->first, s->second);
    return reply(true, nullptr), true;
  }
  if (c == "set_position") {
    auto p = read_pair(args, "x", "y", scale);
    if (!p) return reply(false, "expected x and y"), true;
    gtk_window_move(win, p->first, p->second);
    return reply(true, nullptr), true;
  }
  if (c == "center") {
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window_));
    if (m) {
      GdkRectangle wa;
      gdk_monitor_get_workarea(m, &wa);
      int w = 0, h = 0;
      gtk_window_get_size(win, &w, &h);
      gtk_window_move(win, wa.x + (wa.width - w) / 2, wa.y + (wa.height - h) / 2);
    }
    return reply(true, nullptr), true;
  }
  if (c == "close") {
    reply(true, nullptr);
    // After the reply has been queued, so the page hears back before a
    // close that is let through takes the page away.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* st = static_cast<State*>(p);
          if (st->window_) gtk_window_close(GTK_WINDOW(st->window_));
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The window and the webview.

namespace {

void on_scheme_request(WebKitURISchemeRequest* req, gpointer ud) {
  auto* st = static_cast<Builder::State*>(ud);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = nullptr;
  if (is_app_uri(uri)) {
    for (const auto& a : st->context_.assets) {
      if (path == a.path) asset = &a;
    }
  }
  std::optional<std::string> bytes = asset ? decompress(*asset) : std::nullopt;
  if (!bytes) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, asset->mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!st->context_.config.csp.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", st->context_.config.csp.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", asset->mime);
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// Files of the asset scope, read-only; anything else is simply not found.
void on_asset_request(WebKitURISchemeRequest* req, gpointer ud) {
  auto* st = static_cast<Builder::State*>(ud);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  auto file = resolve_asset_uri(uri, st->asset_dirs_);
  auto bytes = file ? fsx::read_file(*file) : Result<std::string>(fail("outside the asset scope"));
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  const char* mime = asset_mime(*file);
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Only the app's page may read these files.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Asset files show inside the page's frames, never in place of the page.
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(rd));
    if (uri && is_asset_uri(uri) && webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
      std::fprintf(stderr, "[shell] an asset file may not replace the app's page\n");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  if (is_app_uri(u) || is_asset_uri(u) || u == "about:blank" || u == "about:srcdoc") return FALSE;
  // Links to the web open in the browser through open_url_in_browser; the
  // app's own window never leaves the app.
  auto colon = u.find(':');
  std::fprintf(stderr, "[shell] navigation to a %.*s: address refused\n",
               static_cast<int>(colon == std::string_view::npos ? 0 : colon), u.data());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

Status Builder::State::build_window() {
  if (context_.config.windows.empty()) return fail("the configuration has no window");
  const WindowConfig& wc = context_.config.windows.front();

  // Website data (localStorage) persists below the data directory, private to
  // the user; the cache goes to the user's cache directory.
  WebKitWebsiteDataManager* dm = nullptr;
  auto data_dir = app_data_dir();
  auto cache = cache_base();
  if (data_dir && !cache.empty() && fsx::create_dirs(*data_dir / "webview", 0700)) {
    auto cache_dir = cache / context_.config.identifier / "webview";
    (void)fsx::create_dirs(cache_dir, 0700);
    dm = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                         "base-cache-directory", cache_dir.c_str(), nullptr);
  } else {
    std::fprintf(stderr, "[shell] no data directory for the webview; local storage will not persist\n");
    dm = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* wctx = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  webkit_web_context_register_uri_scheme(wctx, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(wctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  if (auto resources = resource_dir(); resources && !context_.config.asset_scope.empty()) {
    asset_dirs_ = asset_scope_dirs(context_.config.asset_scope, *resources);
    const std::string asset(kAssetScheme);
    webkit_web_context_register_uri_scheme(wctx, asset.c_str(), on_asset_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset.c_str());
  }

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(wctx, TRUE);
    g_signal_connect(wctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer ud) {
                       auto* st = static_cast<State*>(ud);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, st->context_.config.package_name.c_str());
                       auto v = parse_semver(st->context_.config.version);
                       if (v) webkit_application_info_set_version(info, v->major, v->minor, v->patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer ud) -> WebKitWebView* {
                                          return static_cast<State*>(ud)->view_;
                                        }),
                                        ud);
                     }),
                     this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::zv_ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer ud) -> gboolean {
                     static_cast<State*>(ud)->handle_message(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
  std::string script = kBridgeScript;
  script.replace(script.find("@TOKEN@"), 7, token_);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, kDebugBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Page console output can hold user data: only for debugging and tests.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDebugBuild || options_.automation);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(wctx);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer ud) {
                     // A new document must say it is ready before it hears events.
                     if (e == WEBKIT_LOAD_STARTED) static_cast<State*>(ud)->set_page_ready(false);
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer ud) {
                     std::fprintf(stderr, "[shell] the page's process ended; reloading\n");
                     static_cast<State*>(ud)->set_page_ready(false);
                     webkit_web_view_reload(view);
                   }),
                   this);
  // window.close() and WebDriver's close ask the window to close like the
  // user does, so the first request is held back too.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer ud) {
                     auto* st = static_cast<State*>(ud);
                     if (st->window_) gtk_window_close(GTK_WINDOW(st->window_));
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, wc.title.c_str());
  gtk_window_set_default_size(win, wc.width, wc.height);
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry g{};
    g.min_width = wc.min_width;
    g.min_height = wc.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win, wc.decorations);
  gtk_window_set_resizable(win, wc.resizable);
  gtk_window_set_keep_above(win, wc.always_on_top);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, wc.focus);
  if (wc.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (!context_.default_icon_rgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context_.icon_size, context_.icon_size, context_.icon_size * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  if (!wc.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer ud) -> gboolean {
                     WindowEvent ev;
                     ev.kind = WindowEvent::Kind::CloseRequested;
                     static_cast<State*>(ud)->window_event(ev);
                     return ev.close_prevented() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer ud) {
                     auto* st = static_cast<State*>(ud);
                     st->window_ = nullptr;
                     st->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* e, gpointer ud) {
                     auto* st = static_cast<State*>(ud);
                     int s = gtk_widget_get_scale_factor(w);
                     if (e->width != st->last_w_ || e->height != st->last_h_) {
                       st->last_w_ = e->width;
                       st->last_h_ = e->height;
                       WindowEvent ev;
                       ev.kind = WindowEvent::Kind::Resized;
                       st->window_event(ev);
                       (void)st->emit(kResizedEvent, size_json(e->width * s, e->height * s));
                     }
                     if (e->x != st->last_x_ || e->y != st->last_y_) {
                       st->last_x_ = e->x;
                       st->last_y_ = e->y;
                       WindowEvent ev;
                       ev.kind = WindowEvent::Kind::Moved;
                       st->window_event(ev);
                       (void)st->emit(kMovedEvent, point_json(e->x * s, e->y * s));
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer ud) -> gboolean {
                     auto* st = static_cast<State*>(ud);
                     st->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                     st->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     st->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                     return FALSE;
                   }),
                   this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (wc.maximized) gtk_window_maximize(win);
  if (wc.fullscreen) gtk_window_fullscreen(win);
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/" + wc.url).c_str());
  if (wc.visible) gtk_widget_show_all(window_);
  return {};
}

// ---------------------------------------------------------------------------

Builder::Builder() : state_(std::make_unique<State>()) {}

// A task still running on the run time may use the state after the window is
// gone; the process is about to end, so such a state is left behind.
Builder::~Builder() {
  if (state_ && state_->runtime_->in_flight() != 0) (void)state_.release();
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  state_->plugins_.push_back(std::move(plugin));
  return *this;
}
ManagedState& Builder::managed() { return state_->managed_; }
Builder& Builder::setup(SetupHook hook) {
  state_->setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_->invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  state_->on_window_event_ = std::move(handler);
  return *this;
}

Status Builder::run(int* argc, char*** argv, AppContext context, RunOptions options) {
  State& st = *state_;
  for (int i = 0; i < *argc; ++i) st.argv_.emplace_back((*argv)[i]);
  std::error_code ec;
  st.exe_path_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!gtk_init_check(argc, argv)) return fail("cannot open the display");
  st.main_thread_ = std::this_thread::get_id();
  st.context_ = std::move(context);
  st.options_ = std::move(options);
  if (auto s = st.build_window(); !s) return s;
  if (st.setup_) st.setup_(st);
  st.loop_running_ = true;
  gtk_main();
  st.loop_running_ = false;
  // Long waits (an embedding request has no time-out) end now; short tasks
  // get to finish their replies and events, long ones are left.
  st.runtime_->request_stop();
  (void)st.runtime_->wait_idle(2000);
  return {};
}

}  // namespace zv::shell
