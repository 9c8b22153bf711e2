#include "shell/shell_state.h"

// The shell's built-in commands, "plugin:core:<area>|<command>": the app's
// identity, events, the webview and the window. Plugins like the others, so
// the capability check and dispatch treat them alike.

namespace zv::shell {

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

namespace {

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

// The window's geometry in physical pixels, with what the handlers need.
struct Win {
  Builder::State& st;
  GtkWindow* win;
  int scale;
  GdkDisplay* display;
  Json inner() const {
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    return size_json(w * scale, h * scale);
  }
  Json position() const {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return point_json(x * scale, y * scale);
  }
};

bool app_command(Builder::State& st, const std::string& c, const Json& args, const Reply& reply) {
  const auto& cfg = st.context_.config;
  if (c == "version") return reply(true, cfg.version), true;
  if (c == "name") return reply(true, cfg.product_name), true;
  if (c == "identifier") return reply(true, cfg.identifier), true;
  if (c == "shell_version") return reply(true, "1.0.0"), true;
  if (c == "bundle_type") return reply(true, nullptr), true;
  if (c == "register_listener" || c == "remove_listener") return reply(true, nullptr), true;
  return false;
}

bool event_command(Builder::State& st, const std::string& c, const Json& args, const Reply& reply) {
  // Listeners live in the page's bridge; these keep the calls harmless.
  if (c == "listen" || c == "unlisten") return reply(true, nullptr), true;
  if (c == "emit" || c == "emit_to") {
    std::string event = args.value("event", "");
    if (event.empty()) return reply(false, "missing event name"), true;
    (void)st.emit(event, args.value("payload", Json()));
    return reply(true, nullptr), true;
}
  return false;
}

bool webview_command(Builder::State& st, const Win& w, const std::string& c, const Reply& reply) {
  if (c == "get_all_webviews") return reply(true, Json::array({"main"})), true;
  if (c == "webview_position") return reply(true, point_json(0, 0)), true;
  if (c == "webview_size") return reply(true, w.inner()), true;
  if (c == "internal_toggle_devtools") {
    if (!kDebugBuild) return reply(false, "developer tools are disabled in this build"), true;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(st.view_);
    webkit_web_inspector_show(inspector);
    return reply(true, nullptr), true;
}
  return false;
}

bool window_query(Builder::State& st, const Win& w, const std::string& c, const Json& args, const Reply& reply) {
  GtkWindow* win = w.win;
  GdkDisplay* display = w.display;
  int scale = w.scale;
  if (c == "get_all_windows") return reply(true, Json::array({"main"})), true;
  if (c == "scale_factor") return reply(true, scale), true;
  if (c == "inner_size" || c == "outer_size") return reply(true, w.inner()), true;
  if (c == "inner_position" || c == "outer_position") return reply(true, w.position()), true;
  if (c == "is_fullscreen") return reply(true, st.fullscreen_), true;
  if (c == "is_minimized") return reply(true, st.minimized_), true;
  if (c == "is_maximized") return reply(true, st.maximized_), true;
  if (c == "is_focused") return reply(true, static_cast<bool>(gtk_window_is_active(win))), true;
  if (c == "is_decorated") return reply(true, static_cast<bool>(gtk_window_get_decorated(win))), true;
  if (c == "is_resizable") return reply(true, static_cast<bool>(gtk_window_get_resizable(win))), true;
  if (c == "is_maximizable" || c == "is_minimizable" || c == "is_closable" || c == "is_enabled") {
    return reply(true, true), true;
  }
  if (c == "is_visible") return reply(true, static_cast<bool>(gtk_widget_get_visible(st.window_))), true;
  if (c == "is_always_on_top") return reply(true, false), true;
  if (c == "title") return reply(true, gtk_window_get_title(win) ? gtk_window_get_title(win) : ""), true;
  if (c == "theme") return reply(true, "dark"), true;
  if (c == "current_monitor") {
    return reply(true, monitor_json(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(st.window_)))), true;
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
  return false;
}

bool window_action(Builder::State& st, const Win& w, const std::string& c, const Json& args, const Reply& reply) {
  GtkWindow* win = w.win;
  GdkDisplay* display = w.display;
  int scale = w.scale;
  if (c == "minimize") return gtk_window_iconify(win), reply(true, nullptr), true;
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    st.maximized_ ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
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
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(st.window_));
    if (m) {
      GdkRectangle wa;
      gdk_monitor_get_workarea(m, &wa);
      int width = 0, height = 0;
      gtk_window_get_size(win, &width, &height);
      gtk_window_move(win, wa.x + (wa.width - width) / 2, wa.y + (wa.height - height) / 2);
    }
    return reply(true, nullptr), true;
  }
  if (c == "close") {
    reply(true, nullptr);
    // After the reply has been queued, so the page hears back before a
    // close that is let through takes the page away.
    st.request_close();
    return true;
  }
  return false;
}

using Handler = bool (*)(Builder::State&, const std::string&, const Json&, const Reply&);

// The webview and window commands need the window.
template <bool (*Fn)(Builder::State&, const Win&, const std::string&, const Json&, const Reply&)>
bool with_window(Builder::State& st, const std::string& c, const Json& args, const Reply& reply) {
  if (!st.window_) return reply(false, "the window is not open"), true;
  Win w{st, GTK_WINDOW(st.window_), gtk_widget_get_scale_factor(st.window_), gtk_widget_get_display(st.window_)};
  return Fn(st, w, c, args, reply);
}

bool webview_commands(Builder::State& st, const Win& w, const std::string& c, const Json&, const Reply& reply) {
  return webview_command(st, w, c, reply);
}

bool window_commands(Builder::State& st, const Win& w, const std::string& c, const Json& args, const Reply& reply) {
  return window_query(st, w, c, args, reply) || window_action(st, w, c, args, reply);
}

class CorePlugin : public Plugin {
 public:
  CorePlugin(std::string name, Builder::State& st, Handler handler)
      : name_(std::move(name)), st_(st), handler_(handler) {}
  std::string_view name() const override { return name_; }
  bool handle(PluginHost&, const std::string& command, const Json& args, Reply reply) override {
    return handler_(st_, command, args, reply);
  }

 private:
  std::string name_;
  Builder::State& st_;
  Handler handler_;
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins(Builder::State& st) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<CorePlugin>("core:app", st, &app_command));
  out.push_back(std::make_unique<CorePlugin>("core:event", st, &event_command));
  out.push_back(std::make_unique<CorePlugin>("core:webview", st, &with_window<&webview_commands>));
  out.push_back(std::make_unique<CorePlugin>("core:window", st, &with_window<&window_commands>));
  return out;
}

}  // namespace zv::shell
