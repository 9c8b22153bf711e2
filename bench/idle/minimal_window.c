/* The reference of the window benches: the least a GTK3 + WebKitGTK 4.1
 * window showing a page costs. It shows the page in the file named by
 * MINIMAL_WINDOW_PAGE (a static copy of the app's page in the state a bench
 * measures: bench/lib/reference_page.mjs), or a blank page without it.
 * Prints "mapped <realtime ms>" when the window is first mapped and
 * "loaded <realtime ms>" when the page finished loading, then stays idle until
 * killed. Its size is the app's window's (width and height as arguments, or
 * MINIMAL_WINDOW_SIZE=WxH; 1280x800 without them).
 * Its page may post to the "zv_ipc" handler as the app's page does: every
 * message is read (its name and arguments taken out as texts, as any window
 * must to act on one) and answered at once with an empty success, the least
 * a window's answer to its page costs. The page's alert, confirm and prompt
 * are answered at once as dismissed, as the app answers them (the toolkit
 * would lay their whole text out on the window's thread).
 * With --automation it can be driven by WebKitWebDriver as the app is (its
 * view controlled by automation from the start, "minimal-window" as the
 * browser's name): the app can only be watched so, and WebKit's automation
 * costs the page time and memory of its own, which the reference then pays
 * too.
 * MINIMAL_WINDOW_ANY_CERTIFICATE=1 lets its page reach an https stand-in by
 * its address, whose certificate names the host it stands in for (its page's
 * requests are only sent, never read back).
 * It draws in the app's mode, chosen by the app's own rule
 * (src/shell/drawing_mode.cpp) from the same environment and machine:
 * ZARN_WEBVIEW_COMPOSITING=never turns layer compositing off, =always keeps
 * WebKit's defaults; otherwise compositing stays on and, without a graphics
 * processor's render node under /dev/dri, the tiles are painted by the
 * processor (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, unless already set) and
 * scrolled areas are painted with the page (WebKit's AsyncOverflowScrolling
 * off). It prints "mode compositing=N cpu_raster=N scroll_layers=N" first.
 * Built by the window benches (bench/lib/minimal_window.mjs):
 *   cc minimal_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) */
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static gboolean on_map(GtkWidget *w, GdkEvent *e, gpointer ud) {
  (void)w, (void)e, (void)ud;
  static int once = 0;
  if (!once++) {
    printf("mapped %lld\n", now_ms());
    fflush(stdout);
  }
  return FALSE;
}

static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer ud) {
  (void)v, (void)ud;
  if (ev == WEBKIT_LOAD_FINISHED) {
    printf("loaded %lld\n", now_ms());
    fflush(stdout);
  }
}

static GtkWidget *the_view;

/* The app's drawing mode (src/shell/drawing_mode.cpp), its rule written again
 * here: this window includes nothing of the app's. */
struct drawing_mode {
  int compositing, cpu_raster, scroll_layers;
};

static int has_render_node(void) {
  DIR *d = opendir("/dev/dri");
  if (!d) return 0;
  int found = 0;
  for (struct dirent *e; !found && (e = readdir(d));) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(d);
  return found;
}

static struct drawing_mode choose_drawing_mode(void) {
  const char *forced = getenv("ZARN_WEBVIEW_COMPOSITING");
  if (forced && strcmp(forced, "never") == 0) return (struct drawing_mode){0, 0, 1};
  if (forced && strcmp(forced, "always") == 0) return (struct drawing_mode){1, 0, 1};
  int gpu = has_render_node();
  return (struct drawing_mode){1, !gpu && getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == NULL, gpu};
}

static void set_scroll_layers(WebKitSettings *settings, gboolean on) {
  WebKitFeatureList *all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); i++) {
    WebKitFeature *f = webkit_feature_list_get(all, i);
    if (strcmp(webkit_feature_get_identifier(f), "AsyncOverflowScrolling") == 0)
      webkit_settings_set_feature_enabled(settings, f, on);
  }
  webkit_feature_list_unref(all);
}

static char *text_member(JSCValue *message, const char *name) {
  JSCValue *v = jsc_value_object_get_property(message, name);
  char *text = jsc_value_is_string(v) ? jsc_value_to_string(v) : NULL;
  g_object_unref(v);
  return text;
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *message, WebKitScriptMessageReply *reply,
                           gpointer ud) {
  (void)m, (void)ud;
  char *name = jsc_value_is_object(message) ? text_member(message, "name") : NULL;
  char *args = jsc_value_is_object(message) ? text_member(message, "args") : NULL;
  g_free(name);
  g_free(args);
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":{}}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static gboolean on_script_dialog(WebKitWebView *v, WebKitScriptDialog *dialog, gpointer ud) {
  (void)v, (void)ud;
  WebKitScriptDialogType kind = webkit_script_dialog_get_dialog_type(dialog);
  if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM || kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
  return TRUE;
}

static WebKitWebView *on_create_web_view(WebKitAutomationSession *s, gpointer ud) {
  (void)s, (void)ud;
  return WEBKIT_WEB_VIEW(the_view);
}

static void on_automation_started(WebKitWebContext *c, WebKitAutomationSession *session, gpointer ud) {
  (void)c, (void)ud;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "minimal-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char **argv) {
  /* Before anything starts a thread: the page's process inherits it. */
  struct drawing_mode mode = choose_drawing_mode();
  if (mode.cpu_raster) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  printf("mode compositing=%d cpu_raster=%d scroll_layers=%d\n", mode.compositing, mode.cpu_raster, mode.scroll_layers);
  fflush(stdout);
  gtk_init(&argc, &argv);
  int automation = 0, width = 1280, height = 800;
  for (int i = 1; i < argc; i++) automation |= strcmp(argv[i], "--automation") == 0;
  if (argc > 2 && atoi(argv[1]) > 0 && atoi(argv[2]) > 0) {
    width = atoi(argv[1]);
    height = atoi(argv[2]);
  } else if (getenv("MINIMAL_WINDOW_SIZE")) {
    sscanf(getenv("MINIMAL_WINDOW_SIZE"), "%dx%d", &width, &height);
  }
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  WebKitWebContext *ctx = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  if (getenv("MINIMAL_WINDOW_ANY_CERTIFICATE") && *getenv("MINIMAL_WINDOW_ANY_CERTIFICATE") == '1')
    webkit_website_data_manager_set_tls_errors_policy(webkit_web_context_get_website_data_manager(ctx),
                                                      WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::zv_ipc", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zv_ipc", NULL);
  /* Set on the view's settings before the view is made, as the app does. */
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, mode.compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                              : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!mode.scroll_layers) set_scroll_layers(settings, FALSE);
  GtkWidget *view = the_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                                       "user-content-manager", ucm, "settings", settings,
                                                       "is-controlled-by-automation", automation, NULL));
  g_object_unref(settings);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), NULL);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  const char *page = getenv("MINIMAL_WINDOW_PAGE");
  if (page && *page) {
    char *uri = g_filename_to_uri(page, NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", NULL);
  }
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
