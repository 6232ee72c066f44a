#pragma once
// The one window: an undecorated GTK window holding the web view that shows the page.
// Everything here lives on the GTK thread; other threads reach it only through dispatch().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tf {
struct App;
}

namespace tf::window {

class MainWindow {
 public:
  // Builds the window and the web view and starts loading the page. With `automation` the
  // web view may be driven by WebDriver (TFD_WEBDRIVER); otherwise automation stays off.
  // `on_destroyed` runs once when the window is gone (closed by the page, the window
  // manager, a WebDriver session's end or close()).
  MainWindow(App& app, bool automation, void (*on_destroyed)(void*), void* data);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void show();
  // Makes the window the application's window (its id, and the end of the application
  // when the window goes).
  void join(GtkApplication* app);
  // Shows the window, out of the task bar if minimised, in front and focused.
  void present();
  // Whether the user has the window in front: focused, not minimised.
  bool is_active() const;
  void set_title(const std::string& title);
  // Hands a payload (JSON text) to the page's listeners of `channel` ("tfd" or "drag").
  // Core events that come while the page is still loading (before it listens for "tfd")
  // wait, in order, and are handed over once it listens; drag notifications are dropped then.
  void deliver(std::string_view channel, const std::string& json);
  // Hands paths to the page as if they had been dropped on the window: the page shows the
  // Convert page and adds them. They wait until the page listens and the engine is settled
  // (engine_settled()), so that none are refused while the page starts.
  void add_paths(std::vector<std::string> paths);
  // Shows the Convert page (a drop without paths).
  void show_convert() { add_paths({}); }
  // The startup's engine work has ended (its outcome has reached the page).
  void engine_settled();
  // Reads the page's summary of the queue after a batch, the text of its summary toast,
  // and calls `done` with it (empty when the page has nothing to say) on the GTK thread.
  void read_batch_summary(std::function<void(const std::string&)> done);
  // Closes the window the way the page's close button does.
  void close();
  bool alive() const { return window_ != nullptr; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, MainWindow* self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, MainWindow* self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, MainWindow* self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                 MainWindow* self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, MainWindow* self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, MainWindow* self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                               MainWindow* self);
  static void on_destroy(GtkWidget*, MainWindow* self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, MainWindow* self);

  void send(std::string_view channel, const std::string& json);
  void run_invoke(const std::string& command, const std::string& args_json, JSCContext* context,
                  WebKitScriptMessageReply* reply);
  void window_op(std::string_view op);
  void send_drag(const char* state, const std::vector<std::string>& paths);
  void flush_adds();
  bool begin_edge_resize(GdkEventButton* event);

  App& app_;
  void (*on_destroyed_)(void*);
  void* on_destroyed_data_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;

  // Events held while the page does not listen yet (at most kMaxBacklog, the oldest dropped).
  bool page_listening_ = false;
  std::deque<std::string> backlog_;
  // Paths handed over by add_paths() that wait for the page and the engine.
  bool engine_settled_ = false;
  std::deque<std::vector<std::string>> pending_adds_;

  // The last mouse press on the web view: a window move asked for by the page starts from it.
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;

  // The drag over the window that the page has been told about.
  struct Drag {
    GdkDragContext* context = nullptr;  // identity only, never dereferenced
    bool entered = false;
    bool dropped = false;
    guint pending_leave = 0;  // idle source that reports the leave unless a drop follows
    std::vector<std::string> paths;
  } drag_;
};

}  // namespace tf::window
