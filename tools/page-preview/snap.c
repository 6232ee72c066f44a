/* Development helper: loads the page in a WebKitGTK view with a fake bridge injected at
 * document start (as the real window injects its own), waits, runs an optional script, prints
 * what the page reports (window.__previewReport) and saves a snapshot of the view as PNG.
 *   snap URL OUT.png WIDTH HEIGHT DELAY_MS BRIDGE.js [SCRIPT]
 * Build: cc snap.c -o snap $(pkg-config --cflags --libs webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* out_path;
static const char* late_script;
static WebKitWebView* view;

static void on_snapshot(GObject* src, GAsyncResult* res, gpointer data) {
  (void)data;
  GError* err = NULL;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (!s) {
    fprintf(stderr, "snapshot failed: %s\n", err ? err->message : "?");
    exit(1);
  }
  cairo_surface_write_to_png(s, out_path);
  cairo_surface_destroy(s);
  gtk_main_quit();
}

static void on_report(GObject* src, GAsyncResult* res, gpointer data) {
  (void)data;
  GError* err = NULL;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (v) {
    char* s = jsc_value_to_string(v);
    printf("%s\n", s);
    g_free(s);
  } else {
    printf("report failed: %s\n", err ? err->message : "?");
  }
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               NULL, on_snapshot, NULL);
}

static gboolean take(gpointer data);

/* A scene that is still working (window.__previewBusy) is given more time, up to ten minutes. */
static void on_busy(GObject* src, GAsyncResult* res, gpointer data) {
  (void)data;
  static int polls = 0;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, NULL);
  gboolean busy = v && jsc_value_to_boolean(v);
  if (busy && ++polls < 1200) {
    g_timeout_add(500, take, NULL);
    return;
  }
  webkit_web_view_evaluate_javascript(
      view, "String(window.__previewReport ? window.__previewReport() : '')", -1, NULL, NULL, NULL,
      on_report, NULL);
}

static gboolean take(gpointer data) {
  (void)data;
  webkit_web_view_evaluate_javascript(view, "!!window.__previewBusy", -1, NULL, NULL, NULL, on_busy,
                                      NULL);
  return G_SOURCE_REMOVE;
}

static gboolean run_late(gpointer data) {
  (void)data;
  webkit_web_view_evaluate_javascript(view, late_script, -1, NULL, NULL, NULL, NULL, NULL);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: snap URL OUT.png WIDTH HEIGHT DELAY_MS BRIDGE.js [SCRIPT]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  out_path = argv[2];
  int w = atoi(argv[3]), h = atoi(argv[4]), delay = atoi(argv[5]);
  gchar* bridge = NULL;
  if (!g_file_get_contents(argv[6], &bridge, NULL, NULL)) return 2;
  late_script = argc > 7 ? argv[7] : NULL;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* us =
      webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, us);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  WebKitSettings* st = webkit_web_view_get_settings(view);
  webkit_settings_set_allow_file_access_from_file_urls(st, TRUE);
  webkit_settings_set_enable_developer_extras(st, TRUE);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(view, argv[1]);
  if (late_script) g_timeout_add(delay / 2, run_late, NULL);
  g_timeout_add(delay, take, NULL);
  gtk_main();
  return 0;
}
