/*
 * Assembles the window around a WebKit view and keeps it usable until GTK destroys it. The
 * constructor connects the bridge, drop target, presence and navigation policy first and loads the
 * page last, so nothing the page sends finds a part missing. Paths for the page wait in the drop
 * target until the view exists, the page listens and the engine has settled. Once the window is
 * destroyed, window_ and view_ are null, and most methods check them before touching GTK.
 */
#include "window/main_window.h"

#include <utility>

#include "app/app.h"
#include "base/product.h"
#include "window/assets.h"
#include "window/automation.h"
#include "window/navigation.h"
#include "window/page_commands.h"

namespace tf::window {

namespace {

// The light theme's page background, shown until the page paints.
constexpr GdkRGBA kBackground = {0xF6 / 255.0, 0xF4 / 255.0, 0xFD / 255.0, 1.0};
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// A size whose resource cannot be loaded is skipped; 48, for example, looks for tonefold-48.png.
// With no icon loaded at all, the window and the default list are left as they were.
void set_window_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    std::string name = "/app/tonefold/icons/tonefold-" + std::to_string(size) + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(name.c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  if (!icons) return;
  gtk_window_set_icon_list(window, icons);
  gtk_window_set_default_icon_list(icons);
  // GTK holds its own references to the pixbufs, so ours are released together with the list.
  g_list_free_full(icons, g_object_unref);
}

// The caller owns the returned context; the destructor of MainWindow releases it.
WebKitWebContext* make_context() {
  // Local storage and caches live in the user's own folders, so that a test or a second user
  // with other XDG folders gets its own.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "Tonefold", "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "Tonefold", "webview", nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context);
  return context;
}

// A drag notification for the page. A name that is not UTF-8 goes as its text (U+FFFD for the
// bytes that are not), which the probe turns back into the name.
std::string drag_payload(FilePaths& kept, const char* state,
                         const std::vector<std::string>& paths) {
  // Starts as an array, so that a drop without paths still sends an empty list.
  Json names = Json::array();
  for (const std::string& path : paths) names.push_back(kept.hand_in(path));
  return compact_json(Json{{"state", state}, {"paths", std::move(names)}});
}

}  // namespace

// Members are built in the order the header declares them, so bridge_ exists before the frame_,
// drops_ and presence_ its handlers use. That holds because the handlers first run after the page
// starts loading, at the end of the body.
MainWindow::MainWindow(App& app, CommandLane& commands, bool automation,
                       void (*on_destroyed)(void*), void* data)
    : app_(app),
      commands_(commands),
      on_destroyed_(on_destroyed),
      on_destroyed_data_(data),
      context_(make_context()),
      content_(webkit_user_content_manager_new()),
      bridge_(content_, Bridge::Handlers{
                            [this](const std::string& command, Json args, Reply reply) {
                              run_page_command(commands_, command, std::move(args),
                                               std::move(reply));
                            },
                            [this](std::string_view op) { frame_.apply(op); },
                            [this](std::string_view text) { announcer_.say(text); },
                            [this] {
                              // Presence reports only changes, so a page that has just begun to
                              // listen needs the present state first; paths that waited for it
                              // follow.
                              bridge_.deliver("window", presence_.current());
                              flush_adds();
                            },
                        }),
      drops_([this](const char* state, const std::vector<std::string>& paths) {
        bridge_.deliver("drag", drag_payload(app_.file_paths, state, paths));
      }),
      presence_([this](const std::string& json) { bridge_.deliver("window", json); }) {
  // view_ is still null here, so automation gets a function that reads it when asked, not its
  // present value.
  if (automation) allow_automation(context_, [this] { return view_; });

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout",
      TRUE, nullptr);
  // The context, content manager and automation flag can be set only while the view is being
  // constructed, hence the direct g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(view_, &kBackground);
  bridge_.attach(view_);
  confine_to_own_page(view_, [this](const std::string& url) { app_.host.open_url(url); });
  drops_.attach(GTK_WIDGET(view_));
  // A WebDriver session's end closes the view; so does the page's own window.close().
  g_signal_connect(view_, "close",
                   G_CALLBACK(+[](WebKitWebView*, MainWindow* self) { self->close(); }), this);

  window_ = GTK_WIDGET(frame_.window());
  gtk_window_set_title(frame_.window(), product::name);
  set_window_icons(frame_.window());
  announcer_.attach(window_);
  presence_.attach(frame_.window());
  frame_.hold(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // Comes last: the navigation policy must already be connected when this first load asks for its
  // decision.
  webkit_web_view_load_uri(view_, kStartPage);
}

// Destroying a window that is still open runs on_destroy at once, and with it the owner's
// callback, so the callback's data must outlive this object. The members are still intact at that
// point.
MainWindow::~MainWindow() {
  if (window_) gtk_widget_destroy(window_);
  g_object_unref(content_);
  g_object_unref(context_);
}

// Needs a window that has not been destroyed. The focus goes to the view, so that keys reach the
// page without a click.
void MainWindow::show() {
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::join(GtkApplication* app) {
  if (window_) gtk_window_set_application(GTK_WINDOW(window_), app);
}

void MainWindow::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

bool MainWindow::is_active() const {
  if (!window_) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Before the window is realised there is no GDK window, which counts as not minimised.
  bool minimised =
      gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return gtk_window_is_active(GTK_WINDOW(window_)) && !minimised;
}

void MainWindow::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

// Only asks for the close: GTK handles it later from the main loop, so alive() is still true on
// return.
void MainWindow::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::deliver(std::string_view channel, const std::string& json) {
  bridge_.deliver(channel, json);
}

void MainWindow::add_paths(std::vector<std::string> paths) {
  drops_.add_paths(std::move(paths));
  flush_adds();
}

void MainWindow::engine_settled() {
  engine_settled_ = true;
  flush_adds();
}

// The conditions can come true in any order, so each event that may complete them calls this.
// Paths added at startup stay put when the page begins to listen, if the engine is still busy, and
// go out from engine_settled().
void MainWindow::flush_adds() {
  if (view_ && bridge_.page_listening() && engine_settled_) drops_.release_waiting();
}

void MainWindow::read_batch_summary(std::function<void(const std::string&)> done) {
  // The page's own wording of the summary toast, from its queue.
  bridge_.evaluate_text("(typeof batchSummary === 'function' && batchSummary() || {text: ''}).text",
                        std::move(done));
}

// The pointers are cleared and the parts detached before the owner hears of it, so that whatever
// the callback calls already finds alive() false.
void MainWindow::on_destroy(GtkWidget*, MainWindow* self) {
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->frame_.forget();
  self->bridge_.attach(nullptr);
  self->announcer_.attach(nullptr);
  if (self->on_destroyed_) self->on_destroyed_(self->on_destroyed_data_);
}

}  // namespace tf::window
