/*
 * Answers the app, event, webview and window commands out of the builder's shared state and GTK.
 * make_core_plugins pairs each area's name with a handler function, and CorePlugin::handle wraps
 * the arguments and calls it. A handler compares the command with the names it knows; it replies
 * and returns true, or returns false without a reply when the name is unknown. Window commands go
 * through three stages: arguments are read, the window is looked up, then queries are tried before
 * actions.
 */
#include "base/json_read.h"
#include "commands/dispatcher.h"
#include "shell/shell_state.h"

// The shell's built-in commands, "plugin:core:<area>|<command>": the app's
// identity, events, the webview and the window. Plugins like the others, so
// the capability check and dispatch treat them alike.

namespace zv::shell {

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

namespace {

// GDK reports geometry in logical pixels, the page gets physical ones: 1920 x 1080 at scale factor
// 2 becomes 3840 x 2160, and the position is multiplied likewise. No monitor gives JSON null,
// which callers pass on as a successful answer.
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

// A coordinate or a length in pixels: any number within reach of a screen,
// so that its conversion to the toolkit's int is defined.
constexpr double kMaxPixels = 1 << 20;
Result<double> as_pixels(const Json& v) {
  ZV_TRY(x, jsonread::as_f64(v));
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(x >= -kMaxPixels && x <= kMaxPixels)) {
    return fail(jsonread::invalid_value(v, "a number of pixels within 1048576 of 0"));
  }
  return x;
}

// {width, height} or {x, y} as the page sent it, flat or under "value";
// logical pixels unless "type" is "Physical".
struct PixelPair {
  // Width and height, or x and y, in the unit they were sent in; `physical` tells which unit that
  // is.
  double first = 0, second = 0;
  bool physical = false;
  // Converts to the logical pixels GTK works in, cutting the fraction towards zero: a physical
  // 1001 at scale 2 gives 500. A scale of 0 or less divides by 1 instead. The result fits an int
  // because as_pixels has bounded both numbers.
  std::pair<int, int> logical(int scale) const {
    double d = physical && scale > 0 ? scale : 1;
    return {static_cast<int>(first / d), static_cast<int>(second / d)};
  }
};

// Accepts {"width": 800, "height": 600} as well as the same record under "value". `a` and `b` name
// the two keys, and both are required. Errors come back as the JSON value the page is to receive.
std::expected<PixelPair, Json> read_pair(const Args& call, const Json& args, const char* a, const char* b) {
  ZV_TRY(boxed, call.optional_value("value"));
  if (boxed && !boxed->is_object()) return std::unexpected(call.error("value", jsonread::invalid_type(*boxed, "a map")));
  // Keeps the command's name while switching to the inner record, so the keys below are read from
  // wherever the pair was found.
  Args pair(call.command(), boxed ? *boxed : args);
  PixelPair out;
  ZV_TRY(first, pair.get(a, &as_pixels));
  ZV_TRY(second, pair.get(b, &as_pixels));
  ZV_TRY(type, pair.get_optional("type", &jsonread::as_string));
  if (type && *type != "Logical" && *type != "Physical") {
    return std::unexpected(pair.error("type", jsonread::invalid_value(Json(*type), "`Logical` or `Physical`")));
  }
  out.first = first;
  out.second = second;
  // An absent type compares unequal to the text and so means logical pixels.
  out.physical = type == "Physical";
  return out;
}

// The window's geometry in physical pixels, with what the handlers need.
struct Win {
  // Built afresh by open_window for each command and not stored, so the scale factor is the
  // window's current one.
  Builder::State& st;
  GtkWindow* win;
  int scale;
  GdkDisplay* display;
  // The toolkit's logical size times the scale: 800 x 600 at scale 2 is reported as 1600 x 1200.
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

// The arguments of the window commands that take any, read before the window
// is touched: a wrong argument gets the same answer with or without a window.
struct WindowArgs {
  // Each command fills at most one of these fields; the other keeps its default.
  bool fullscreen = false;
  PixelPair pair;
};

// Command names without arguments, unknown ones included, succeed here with the defaults; the
// later stages decide whether the name exists.
std::expected<WindowArgs, Json> read_window_args(const std::string& c, const Args& call, const Json& args) {
  WindowArgs out;
  if (c == "set_fullscreen") {
    ZV_TRY(on, call.get("value", &jsonread::as_bool));
    out.fullscreen = on;
  } else if (c == "set_size") {
    ZV_TRY(size, read_pair(call, args, "width", "height"));
    out.pair = size;
  } else if (c == "set_position" || c == "monitor_from_point") {
    ZV_TRY(point, read_pair(call, args, "x", "y"));
    out.pair = point;
  }
  return out;
}

bool app_command(Builder::State& st, const std::string& c, const Args&, const Json&, const Reply& reply) {
  const auto& cfg = st.context_.config;
  // In this form, used throughout the handlers, the comma operator sends the reply first and then
  // returns true for "handled".
  if (c == "version") return reply(true, cfg.version), true;
  if (c == "name") return reply(true, cfg.product_name), true;
  if (c == "identifier") return reply(true, cfg.identifier), true;
  if (c == "shell_version") return reply(true, "1.0.0"), true;
  if (c == "bundle_type") return reply(true, nullptr), true;
  // Acknowledged without doing anything, so that the page's calls succeed.
  if (c == "register_listener" || c == "remove_listener") return reply(true, nullptr), true;
  return false;
}

bool event_command(Builder::State& st, const std::string& c, const Args& call, const Json&, const Reply& reply) {
  // Listeners live in the page's bridge; these keep the calls harmless.
  if (c == "listen" || c == "unlisten") return reply(true, nullptr), true;
  if (c == "emit" || c == "emit_to") {
    auto event = call.string("event");
    if (!event) return reply(false, event.error()), true;
    if (event->empty()) return reply(false, call.error("event", "the event name is empty")), true;
    // Two layers: the outer one is a failure to read the argument, the inner one says whether it
    // was given. An absent payload is emitted as JSON null.
    auto payload = call.optional_value("payload");
    if (!payload) return reply(false, payload.error()), true;
    (void)st.emit(*event, payload->value_or(Json()));
    return reply(true, nullptr), true;
  }
  return false;
}

// The webview is reported as filling the window: its position is 0, 0 and its size the window's
// inner size.
bool webview_command(Builder::State& st, const Win& w, const std::string& c, const Reply& reply) {
  if (c == "get_all_webviews") return reply(true, Json::array({"main"})), true;
  if (c == "webview_position") return reply(true, point_json(0, 0)), true;
  if (c == "webview_size") return reply(true, w.inner()), true;
  if (c == "internal_toggle_devtools") {
    // Refused by the build itself, even where the capability allows the command.
    if (!kDebugBuild) return reply(false, "developer tools are disabled in this build"), true;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(st.view_);
    webkit_web_inspector_show(inspector);
    return reply(true, nullptr), true;
  }
  return false;
}

// Commands that only read. Returning false without a reply lets window_commands go on to
// window_action, so a name matched here never reaches that function.
bool window_query(Builder::State& st, const Win& w, const std::string& c, const WindowArgs& a, const Reply& reply) {
  GtkWindow* win = w.win;
  GdkDisplay* display = w.display;
  int scale = w.scale;
  if (c == "get_all_windows") return reply(true, Json::array({"main"})), true;
  if (c == "scale_factor") return reply(true, scale), true;
  if (c == "inner_size" || c == "outer_size") return reply(true, w.inner()), true;
  if (c == "inner_position" || c == "outer_position") return reply(true, w.position()), true;
  // These three come from flags in the shared state; focus, decoration and visibility below are
  // asked of GTK at the time of the call.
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
  // GTK returns null for a window without a title, which must not reach the text conversion.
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
    auto [x, y] = a.pair.logical(1);
    return reply(true, monitor_json(gdk_display_get_monitor_at_point(display, x, y))), true;
  }
  if (c == "cursor_position") {
    int x = 0, y = 0;
    // The pointer's position is in logical pixels relative to the root window, hence the
    // multiplication by the scale in the reply.
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    return reply(true, point_json(x * scale, y * scale)), true;
  }
  return false;
}

// Commands that change the window. For most of them GTK only passes a request to the window
// manager, so a successful reply means that it was made, not that it has taken effect.
bool window_action(Builder::State& st, const Win& w, const std::string& c, const WindowArgs& a, const Reply& reply) {
  GtkWindow* win = w.win;
  GdkDisplay* display = w.display;
  if (c == "minimize") return gtk_window_iconify(win), reply(true, nullptr), true;
  if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    // Chooses the direction by the tracked flag, the same one "is_maximized" reports.
    st.maximized_ ? gtk_window_unmaximize(win) : gtk_window_maximize(win);
    return reply(true, nullptr), true;
  }
  if (c == "set_fullscreen") {
    a.fullscreen ? gtk_window_fullscreen(win) : gtk_window_unfullscreen(win);
    return reply(true, nullptr), true;
  }
  if (c == "set_size") {
    auto [width, height] = a.pair.logical(w.scale);
    // Tested after the conversion because that can yield zero: a physical width of 1 at scale 2
    // becomes 0.
    if (width <= 0 || height <= 0) return reply(false, "expected a positive width and height"), true;
    // The minimum size of the configuration still holds.
    gtk_window_resize(win, width, height);
    return reply(true, nullptr), true;
  }
  if (c == "set_position") {
    // Negative coordinates are let through, as a monitor may lie left of or above the origin.
    auto [x, y] = a.pair.logical(w.scale);
    gtk_window_move(win, x, y);
    return reply(true, nullptr), true;
  }
  if (c == "center") {
    // Centers within the monitor's work area, which leaves out panels: with an area starting at y
    // = 32 and 1048 high, a window 720 high goes to 32 + 164 = 196. A window larger than the area
    // gets a negative offset and overhangs both sides. Without a monitor nothing moves, and the
    // reply is still a success.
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

using Handler = bool (*)(Builder::State&, const std::string&, const Args&, const Json&, const Reply&);

// The one place the window pointer is tested. The query and action functions use it unchecked, so
// they must be given a Win made here.
std::optional<Win> open_window(Builder::State& st) {
  if (!st.window_) return std::nullopt;
  return Win{st, GTK_WINDOW(st.window_), gtk_widget_get_scale_factor(st.window_), gtk_widget_get_display(st.window_)};
}

constexpr const char* kNoWindow = "the window is not open";

// The window is looked up first, so without one even an unknown command is answered with
// kNoWindow.
bool webview_commands(Builder::State& st, const std::string& c, const Args&, const Json&, const Reply& reply) {
  auto w = open_window(st);
  if (!w) return reply(false, kNoWindow), true;
  return webview_command(st, *w, c, reply);
}

bool window_commands(Builder::State& st, const std::string& c, const Args& call, const Json& args,
                     const Reply& reply) {
  auto a = read_window_args(c, call, args);
  if (!a) return reply(false, a.error()), true;
  auto w = open_window(st);
  if (!w) return reply(false, kNoWindow), true;
  // The short circuit runs the action only if no query matched, so a command is answered once.
  return window_query(st, *w, c, *a, reply) || window_action(st, *w, c, *a, reply);
}

// One class serves all four areas; they differ only in name and handler. It holds the state by
// reference, so the state must outlive the plugin.
class CorePlugin : public Plugin {
 public:
  CorePlugin(std::string name, Builder::State& st, Handler handler)
      : name_(std::move(name)), st_(st), handler_(handler) {}
  std::string_view name() const override { return name_; }
  bool handle(PluginHost&, const std::string& command, const Json& args, Reply reply) override {
    // Gives the arguments the name the page called, "plugin:window|close" for "core:window" and
    // "close", rather than the internal one.
    Args call(plugin_call_name(name_, command), args);
    return handler_(st_, command, call, args, reply);
  }

 private:
  std::string name_;
  Builder::State& st_;
  Handler handler_;
};

}  // namespace

// The names carry the "core:" prefix because that is the form parse_plugin_invoke produces and the
// capability's pairs are compared in.
std::vector<std::unique_ptr<Plugin>> make_core_plugins(Builder::State& st) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::make_unique<CorePlugin>("core:app", st, &app_command));
  out.push_back(std::make_unique<CorePlugin>("core:event", st, &event_command));
  out.push_back(std::make_unique<CorePlugin>("core:webview", st, &webview_commands));
  out.push_back(std::make_unique<CorePlugin>("core:window", st, &window_commands));
  return out;
}

}  // namespace zv::shell
