/* The reference for the idle benchmark: the least a GTK3 + WebKitGTK 4.1
 * window showing a blank page costs. Prints "mapped <realtime ms>" when the
 * window is first mapped and "loaded <realtime ms>" when the page finished
 * loading, then stays idle until killed. Its size is the app's window's
 * (width and height as arguments; 1280x800 without them).
 * It draws in the app's mode: ZARN_WEBVIEW_COMPOSITING=never turns layer
 * compositing off as the app does, anything else keeps it on (the bench hands
 * it the app's CPU-raster switch when the app would set it).
 * Built by bench/idle_footprint.bench.mjs:
 *   cc minimal_window.c $(pkg-config --cflags --libs webkit2gtk-4.1) */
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

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int width = argc > 2 ? atoi(argv[1]) : 1280, height = argc > 2 ? atoi(argv[2]) : 800;
  gtk_window_set_default_size(GTK_WINDOW(win), width > 0 ? width : 1280, height > 0 ? height : 800);
  GtkWidget *view = webkit_web_view_new();
  const char *forced = getenv("ZARN_WEBVIEW_COMPOSITING");
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
      forced && strcmp(forced, "never") == 0 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
