#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/data_dir.h"
#include "base/fs_util.h"
#include "base/log_line.h"
#include "base/quoted.h"
#include "services/browser_link/browser_link.h"
#include "shell/bridge_script.h"
#include "shell/heap_trim.h"
#include "shell/page_call.h"
#include "shell/page_memory.h"
#include "shell/shell_state.h"

// The window and its webview: website data, the page's message handler and
// bridge, the navigation and permission policy, and the window's own events.

namespace zv::shell {

namespace {

constexpr const char* kResizedEvent = "zarn://window-resized";
constexpr const char* kMovedEvent = "zarn://window-moved";
constexpr const char* kLinkNotOpenedEvent = "zarn://link-not-opened";

std::filesystem::path cache_base() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".cache";
  return {};
}

// A link the page would open in a new window, or in place of the app's page,
// opens in the user's browser through the opener the page's own command uses;
// a link the opener refuses is told to the page, which says why.
void open_in_browser(Builder::State& st, std::string_view uri) {
  std::string url(uri);
  if (auto opened = services::browser_link::open(url); !opened) {
    std::fprintf(stderr, "%s\n", log_line("[shell] a link was not opened: " + opened.error()).c_str());
    (void)st.emit(kLinkNotOpenedEvent, Json{{"reason", opened.error()}});
  }
}

std::string_view navigation_uri(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer ud) {
  auto& st = *static_cast<Builder::State*>(ud);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The app has one window: a link with a target of its own (or a middle
    // click) goes to the browser.
    std::string_view u = navigation_uri(decision);
    webkit_policy_decision_ignore(decision);
    if (!is_app_uri(u) && !is_asset_uri(u)) open_in_browser(st, u);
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
  std::string_view u = navigation_uri(decision);
  if (is_app_uri(u) || is_asset_uri(u) || u == "about:blank" || u == "about:srcdoc") return FALSE;
  // The app's own window never leaves the app: a link the user clicked opens
  // in the browser, anything else is refused.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action)) {
    open_in_browser(st, u);
    return TRUE;
  }
  // The address is the page's: only its scheme is told, quoted.
  auto colon = u.find(':');
  const std::string scheme = quoted_json(u.substr(0, colon == std::string_view::npos ? 0 : colon));
  std::fprintf(stderr, "%s\n", log_line("[shell] navigation to a " + scheme + " address refused").c_str());
  return TRUE;
}

// Layer compositing stays on unless forced off: a streamed answer and a
// scrolled list are drawn in more steps with it. ZARN_WEBVIEW_COMPOSITING=never
// turns it off for a machine short of memory (drawing_mode.h).
WebKitHardwareAccelerationPolicy acceleration_policy(const DrawingMode& mode) {
  return mode.compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// Scrolled areas painted with the page rather than as layers of their own
// (drawing_mode.h). A WebKit without the switch keeps its default.
void set_scroll_layers(WebKitSettings* settings, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (std::string_view(webkit_feature_get_identifier(f)) == "AsyncOverflowScrolling") {
      webkit_settings_set_feature_enabled(settings, f, on ? TRUE : FALSE);
    }
  }
  webkit_feature_list_unref(all);
}

// The page's alert, confirm and prompt would be drawn by the toolkit on this
// thread, their text laid out whole (page_text.h). The app's page asks through
// its dialog plugin, where texts are bounded; these are answered at once as
// dismissed (confirm false, prompt null), and a page that asks before it is
// left is let go: the window decides its navigation itself.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  if (kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  std::fprintf(stderr, "[shell] the page's own alert, confirm or prompt is not shown (%zu bytes of text)\n",
               std::string_view(webkit_script_dialog_get_message(dialog)).size());
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The page's process loads the app's own extension (page_memory.h) from
// beside the executable only, never from a folder the user or the page could
// name. Without it the page's process keeps its free memory; nothing else
// changes, so a missing file is only reported.
void use_page_extensions(WebKitWebContext* wctx) {
  auto dir = executable_dir() / kPageExtensionsDir;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / kPageMemoryExtension, ec)) {
    std::fprintf(stderr, "[shell] %s is missing; the page's free memory is not given back\n",
                 (dir / kPageMemoryExtension).c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(wctx, dir.c_str());
  // Held for the rest of the process: a trim may come after the window is gone.
  g_object_ref(wctx);
  set_page_trim([wctx](PageTrim how) {
    const char* name = how == PageTrim::kLetGoOfCaches ? kReleasePageMemoryMessage : kTrimPageHeapMessage;
    webkit_web_context_send_message_to_all_extensions(wctx, webkit_user_message_new(name, nullptr));
  });
}

// Website data (localStorage) persists below the data directory, private to
// the user; the cache goes to the user's cache directory.
WebKitWebContext* make_web_context(Builder::State& st) {
  WebKitWebsiteDataManager* dm = nullptr;
  auto data_dir = st.app_data_dir();
  auto cache = cache_base();
  if (data_dir && !cache.empty() && fsx::create_dirs(*data_dir / "webview", 0700)) {
    auto cache_dir = cache / st.context_.config.identifier / "webview";
    (void)fsx::create_dirs(cache_dir, 0700);
    dm = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webview").c_str(),
                                         "base-cache-directory", cache_dir.c_str(), nullptr);
  } else {
    std::fprintf(stderr, "[shell] no data directory for the webview; local storage will not persist\n");
    dm = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* wctx = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  use_page_extensions(wctx);
  register_scheme_handlers(wctx, st);
  if (st.options_.automation) allow_automation(wctx, st);
  return wctx;
}

// The page's message handler and the bridge script that carries the token.
WebKitUserContentManager* make_content_manager(Builder::State& st) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::zv_ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer ud) -> gboolean {
                     static_cast<Builder::State*>(ud)->handle_message(value, reply);
                     return TRUE;
                   }),
                   &st);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
  std::string script(kBridgeScript);
  script.replace(script.find("@TOKEN@"), 7, st.token_);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  return ucm;
}

WebKitWebView* make_view(Builder::State& st, WebKitWebContext* wctx, WebKitUserContentManager* ucm) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, kDebugBuild);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Page console output can hold user data: only for debugging and tests.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDebugBuild || st.options_.automation);
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy(st.drawing_));
  if (!st.drawing_.scroll_layers) set_scroll_layers(settings, false);

  st.view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation",
                                       st.options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(wctx);

  g_signal_connect(st.view_, "decide-policy", G_CALLBACK(on_decide_policy), &st);
  // The user at work: what the page keeps to be quicker is not let go meanwhile.
  for (const char* input : {"key-press-event", "button-press-event", "scroll-event"}) {
    g_signal_connect(st.view_, input, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       note_activity();
                       return FALSE;
                     }),
                     nullptr);
  }
  g_signal_connect(st.view_, "permission-request", G_CALLBACK(on_permission_request), &st);
  g_signal_connect(st.view_, "script-dialog", G_CALLBACK(on_script_dialog), &st);
  g_signal_connect(st.view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer ud) {
                     // A new document must say it is ready before it hears events.
                     if (e == WEBKIT_LOAD_STARTED) static_cast<Builder::State*>(ud)->set_page_ready(false);
                   }),
                   &st);
  g_signal_connect(st.view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer ud) {
                     std::fprintf(stderr, "[shell] the page's process ended; reloading\n");
                     static_cast<Builder::State*>(ud)->set_page_ready(false);
                     webkit_web_view_reload(view);
                   }),
                   &st);
  // window.close() and WebDriver's close ask the window to close like the
  // user does, so the first request is held back too.
  g_signal_connect(st.view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer ud) {
                     static_cast<Builder::State*>(ud)->request_close();
                   }),
                   &st);

  return st.view_;
}

void make_window(Builder::State& st, const WindowConfig& wc) {
  st.window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(st.window_);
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
  if (!st.context_.default_icon_rgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(st.context_.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               st.context_.icon_size, st.context_.icon_size, st.context_.icon_size * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }
  if (!wc.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(st.view_));
}

void connect_window_events(Builder::State& st) {
  // A close request (Quit) first ends an open dialog as dismissed: its caller
  // hears it cancelled and writes nothing, and the shutdown is not left
  // waiting behind a dialog nobody may come back to.
  g_signal_connect(st.window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer ud) -> gboolean {
                     auto* st = static_cast<Builder::State*>(ud);
                     st->dismiss_dialogs();
                     // Made while a loop of the toolkit's own runs (a prompt
                     // of the save dialog, answered just now): remembered,
                     // and carried out once that loop returned.
                     if (g_main_depth() > 1 && !st->closing_) {
                       st->request_close();
                       return TRUE;
                     }
                     WindowEvent ev;
                     ev.kind = WindowEvent::Kind::CloseRequested;
                     ev.close_again = [st] {
                       g_idle_add(
                           [](gpointer p) -> gboolean {
                             auto* st = static_cast<Builder::State*>(p);
                             if (st->window_) st->request_close();
                             return G_SOURCE_REMOVE;
                           },
                           st);
                     };
                     st->window_event(ev);
                     return ev.close_prevented() ? TRUE : FALSE;
                   }),
                   &st);
  g_signal_connect(st.window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer ud) {
                     auto* st = static_cast<Builder::State*>(ud);
                     st->window_ = nullptr;
                     st->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   &st);
  g_signal_connect(st.window_, "configure-event", G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* e, gpointer ud) {
                     auto* st = static_cast<Builder::State*>(ud);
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
                   &st);
  g_signal_connect(st.window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer ud) -> gboolean {
                     auto* st = static_cast<Builder::State*>(ud);
                     st->fullscreen_ = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                     st->maximized_ = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     st->minimized_ = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                     return FALSE;
                   }),
                   &st);
}

// The page's first message makes WebKit start a script engine in this
// process to read it, which on a first use costs tens of milliseconds of the
// main thread, just when the page waits for its first answers and files. The
// engine's start is paid here instead, while the page's own process is still
// being launched and this thread has nothing to do.
gboolean start_script_engine(gpointer) {
  g_object_unref(jsc_context_new());
  return G_SOURCE_REMOVE;
}

}  // namespace

Status Builder::State::build_window() {
  if (context_.config.windows.empty()) return fail("the configuration has no window");
  const WindowConfig& wc = context_.config.windows.front();
  decoded_assets_ = std::make_unique<DecodedAssets>(context_.assets);
  WebKitWebContext* wctx = make_web_context(*this);
  WebKitUserContentManager* ucm = make_content_manager(*this);
  make_view(*this, wctx, ucm);
  make_window(*this, wc);
  connect_window_events(*this);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (wc.maximized) gtk_window_maximize(win);
  if (wc.fullscreen) gtk_window_fullscreen(win);
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/" + wc.url).c_str());
  if (wc.visible) gtk_widget_show_all(window_);
  g_idle_add_full(G_PRIORITY_LOW, start_script_engine, nullptr, nullptr);
  return {};
}

}  // namespace zv::shell
