#include "window/main_window.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "app/app.h"
#include "base/json.h"
#include "commands/command_table.h"
#include "commands/request.h"
#include "window/assets.h"
#include "window/dispatch.h"

namespace tf::window {

namespace {

constexpr int kWidth = 1080;
constexpr int kHeight = 720;
constexpr int kMinWidth = 860;
constexpr int kMinHeight = 580;
// The light theme's page background, shown until the page paints.
constexpr GdkRGBA kBackground = {0xF6 / 255.0, 0xF4 / 255.0, 0xFD / 255.0, 1.0};
// Without a system frame, this band along the window's edges resizes it.
constexpr int kResizeBorder = 5;
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr const char* kHandlerName = "tonefold";
constexpr std::size_t kMaxBacklog = 10000;

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// A file name as text; bytes that are not UTF-8 become U+FFFD.
std::string filename_text(const char* name) {
  GString_ valid(g_utf8_make_valid(name, -1));
  return valid.get();
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const Answer& answer) {
  if (answer.ok()) {
    std::string text = dump(answer.value());
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
}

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
  g_list_free_full(icons, g_object_unref);
}

WebKitWebContext* make_context(bool automation) {
  // Local storage and caches live in the user's own folders, so that a test or a second user
  // with other XDG folders gets its own.
  GString_ data_dir(g_build_filename(g_get_user_data_dir(), "Tonefold", "webview", nullptr));
  GString_ cache_dir(g_build_filename(g_get_user_cache_dir(), "Tonefold", "webview", nullptr));
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context);
  if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

}  // namespace

MainWindow::MainWindow(App& app, bool automation, void (*on_destroyed)(void*), void* data)
    : app_(app), on_destroyed_(on_destroyed), on_destroyed_data_(data) {
  context_ = make_context(automation);
  if (automation) {
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, MainWindow* self) {
          webkit_automation_session_set_application_info(session, [] {
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, "Tonefold");
            webkit_application_info_set_version(info, 1, 0, 0);
            return info;
          }());
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, MainWindow* self) -> WebKitWebView* {
                return self->view_;
              }),
              self);
        }),
        this);
  }

  content_ = webkit_user_content_manager_new();
  std::string bridge = resource_text("bridge.js");
  const char* allow[] = {"app://tonefold/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tonefold", G_CALLBACK(on_message),
                   this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout",
      TRUE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, "settings", settings,
                                       "is-controlled-by-automation", automation, nullptr));
  g_object_unref(settings);
  webkit_web_view_set_background_color(view_, &kBackground);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  // Only the page itself may open windows or menus of the browser.
  g_signal_connect(
      view_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit) -> gboolean {
                     return !webkit_hit_test_result_context_is_editable(hit);
                   }),
                   nullptr);
  // A WebDriver session's end closes the view; so does the page's own window.close().
  g_signal_connect(view_, "close",
                   G_CALLBACK(+[](WebKitWebView*, MainWindow* self) { self->close(); }), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Tonefold");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_window_icons(window);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #F6F4FD; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  webkit_web_view_load_uri(view_, kStartPage);
}

MainWindow::~MainWindow() {
  if (window_) gtk_widget_destroy(window_);
  if (drag_.pending_leave) g_source_remove(drag_.pending_leave);
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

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
  bool minimised =
      gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return gtk_window_is_active(GTK_WINDOW(window_)) && !minimised;
}

void MainWindow::set_title(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void MainWindow::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::deliver(std::string_view channel, const std::string& json) {
  if (!view_) return;
  if (!page_listening_) {
    if (channel != "tfd") return;
    if (backlog_.size() == kMaxBacklog) backlog_.pop_front();
    backlog_.push_back(json);
    return;
  }
  send(channel, json);
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, MainWindow* self) {
  // A new document (a reload) has no listeners until its script runs again.
  if (event == WEBKIT_LOAD_STARTED) self->page_listening_ = false;
}

void MainWindow::send(std::string_view channel, const std::string& json) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "c", "s", std::string(channel).c_str());
  g_variant_dict_insert(&args, "p", "s", json.c_str());
  // The payload travels as text and is parsed on the page, so nothing needs escaping.
  webkit_web_view_call_async_javascript_function(
      view_, "if (typeof __tonefoldDeliver === 'function') __tonefoldDeliver(c, JSON.parse(p));",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, MainWindow* self) {
  const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!uri || !is_own_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  GString_ text(jsc_value_to_json(message, 0));
  Result<Json> parsed = parse_message(text ? text.get() : "", "malformed message");
  if (!parsed) {
    webkit_script_message_reply_return_error_message(reply, parsed.error().c_str());
    return TRUE;
  }
  Json& msg = *parsed;
  std::string kind = msg.value("kind", "");
  if (kind == "invoke" && msg.contains("command") && msg["command"].is_string()) {
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    self->run_invoke(msg["command"].get<std::string>(), dump(args), jsc_value_get_context(message),
                     reply);
    return TRUE;
  }
  if (kind == "listening") {
    self->page_listening_ = true;
    for (const std::string& json : self->backlog_) self->send("tfd", json);
    self->backlog_.clear();
    self->flush_adds();
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
  }
  if (kind == "window" && msg.contains("op") && msg["op"].is_string()) {
    self->window_op(msg["op"].get<std::string>());
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    return TRUE;
  }
  webkit_script_message_reply_return_error_message(reply, "malformed message");
  return TRUE;
}

void MainWindow::run_invoke(const std::string& name, const std::string& args_json,
                            JSCContext* context, WebKitScriptMessageReply* reply) {
  const Command* command = find_command(name);
  if (!command) {
    std::string error = "command " + name + " not found";
    webkit_script_message_reply_return_error_message(reply, error.c_str());
    return;
  }
  Json args = Json::parse(args_json, nullptr, false);
  if (command->mode == Mode::immediate) {
    reply_with(reply, context, run_command(*command, app_, args));
    return;
  }
  // The answer comes back to this thread through dispatch(); until then the reply and its
  // JavaScript context are kept alive here.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  App& app = app_;
  const bool started = app_.tasks.spawn([command, &app, args = std::move(args), context, reply] {
    auto answer = std::make_shared<Answer>(run_command(*command, app, args));
    dispatch([answer, context, reply] {
      reply_with(reply, context, *answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  if (!started) {
    reply_with(reply, context, fail(kNoTaskMessage));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
}

void MainWindow::window_op(std::string_view op) {
  if (!window_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  if (op == "startDrag") {
    if (last_press_.button == 1) {
      gtk_window_begin_move_drag(window, static_cast<gint>(last_press_.button),
                                 static_cast<gint>(last_press_.x_root),
                                 static_cast<gint>(last_press_.y_root), last_press_.time);
    }
  } else if (op == "minimize") {
    gtk_window_iconify(window);
  } else if (op == "toggleMaximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (op == "close") {
    close();
  }
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, MainWindow* self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing but the app's own page is ever shown here. A link the user followed to a web
  // address goes to the browser, by open_url's rules (which take https addresses only).
  bool followed =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  if (followed && target.starts_with("https://")) self->app_.host.open_url(std::string(target));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool MainWindow::begin_edge_resize(GdkEventButton* event) {
  GtkWindow* window = GTK_WINDOW(window_);
  if (event->button != 1 || gtk_window_is_maximized(window)) return false;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  bool left = event->x < kResizeBorder, right = event->x >= width - kResizeBorder;
  bool top = event->y < kResizeBorder, bottom = event->y >= height - kResizeBorder;
  if (!left && !right && !top && !bottom) return false;
  GdkWindowEdge edge = top      ? (left    ? GDK_WINDOW_EDGE_NORTH_WEST
                                   : right ? GDK_WINDOW_EDGE_NORTH_EAST
                                           : GDK_WINDOW_EDGE_NORTH)
                       : bottom ? (left    ? GDK_WINDOW_EDGE_SOUTH_WEST
                                   : right ? GDK_WINDOW_EDGE_SOUTH_EAST
                                           : GDK_WINDOW_EDGE_SOUTH)
                       : left   ? GDK_WINDOW_EDGE_WEST
                                : GDK_WINDOW_EDGE_EAST;
  gtk_window_begin_resize_drag(window, edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return true;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, MainWindow* self) {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (self->begin_edge_resize(event)) return TRUE;
  self->last_press_ = {event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page still gets its mousedown, which may ask for a window move
}

// Drops: WebKit gives the page no paths, so they are read here from the drag's text/uri-list
// while WebKit goes on handling the drag itself (every handler returns FALSE).
gboolean MainWindow::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                    MainWindow* self) {
  Drag& d = self->drag_;
  if (d.pending_leave) {
    // Moving again over the window after a leave (GTK sends leave/motion pairs while the
    // pointer crosses child areas): the drag goes on, nothing to report.
    g_source_remove(d.pending_leave);
    d.pending_leave = 0;
  }
  if (d.context != context || d.dropped) {
    d = Drag{};
    d.context = context;
  }
  return FALSE;
}

void MainWindow::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                       GtkSelectionData* data, guint, guint, MainWindow* self) {
  Drag& d = self->drag_;
  if (d.context != context || d.dropped || d.entered) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  for (gchar** uri = uris; *uri; ++uri) {
    if (GString_ name{g_filename_from_uri(*uri, nullptr, nullptr)})
      d.paths.emplace_back(name.get());
  }
  g_strfreev(uris);
  if (d.paths.empty()) return;
  d.entered = true;
  self->send_drag("enter", d.paths);
}

void MainWindow::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, MainWindow* self) {
  Drag& d = self->drag_;
  if (d.context != context || !d.entered || d.dropped || d.pending_leave) return;
  // GTK sends a leave right before the drop: report it only when no drop followed.
  d.pending_leave = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        Drag& d = self->drag_;
        d.pending_leave = 0;
        if (!d.dropped && d.entered) {
          self->send_drag("leave", {});
          d = Drag{};
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean MainWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                  MainWindow* self) {
  Drag& d = self->drag_;
  if (d.context != context || !d.entered || d.dropped) return FALSE;
  d.dropped = true;
  if (d.pending_leave) {
    g_source_remove(d.pending_leave);
    d.pending_leave = 0;
  }
  self->send_drag("drop", d.paths);
  return FALSE;
}

void MainWindow::send_drag(const char* state, const std::vector<std::string>& paths) {
  Json names = Json::array();
  for (const std::string& path : paths) names.push_back(filename_text(path.c_str()));
  deliver("drag", dump(Json{{"state", state}, {"paths", std::move(names)}}));
}

void MainWindow::add_paths(std::vector<std::string> paths) {
  pending_adds_.push_back(std::move(paths));
  flush_adds();
}

void MainWindow::engine_settled() {
  engine_settled_ = true;
  flush_adds();
}

void MainWindow::flush_adds() {
  if (!view_ || !page_listening_ || !engine_settled_) return;
  while (!pending_adds_.empty()) {
    std::vector<std::string> paths = std::move(pending_adds_.front());
    pending_adds_.pop_front();
    // What a drop of them does: the page opens Convert, then adds them.
    send_drag("enter", paths);
    send_drag("drop", paths);
  }
}

void MainWindow::read_batch_summary(std::function<void(const std::string&)> done) {
  if (!view_) return;
  // The page's own wording of the summary toast, from its queue.
  static constexpr const char* kScript =
      "(typeof batchSummary === 'function' && batchSummary() || {text: ''}).text";
  auto* callback = new std::function<void(const std::string&)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, kScript, -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(const std::string&)>> done(
            static_cast<std::function<void(const std::string&)>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        std::string text;
        if (jsc_value_is_string(value)) {
          GString_ chars(jsc_value_to_string(value));
          text = chars.get();
        }
        g_object_unref(value);
        (*done)(text);
      },
      callback);
}

void MainWindow::on_destroy(GtkWidget*, MainWindow* self) {
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->on_destroyed_) self->on_destroyed_(self->on_destroyed_data_);
}

}  // namespace tf::window
