/* The baselines of the window start-up benchmark: a bare WebKitGTK window of Tonefold's size
   and background colour showing an empty page, or, given a URL, that page (Tonefold's own
   page from its files, with no bridge and no core behind it).

   The window itself gets the background colour too, as Tonefold's frame does: a web view draws
   nothing until its web process has painted, so the toolkit's own window colour (#F6F5F4 in
   Adwaita) would show first, and the paint probe would take the mapped window for the page's
   first frame. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare-webview");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #F6F4FD; }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GtkWidget* view = webkit_web_view_new();
  GdkRGBA background = {0xF6 / 255.0, 0xF4 / 255.0, 0xFD / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 1) {
    // The page's modules and style sheets are files beside it.
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body style='background:#fff'></body></html>",
                              NULL);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
