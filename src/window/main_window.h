#pragma once
// The one window: the frameless frame (frame.h) holding the web view that shows the page,
// assembled from its rooms: the page's bridge (bridge.h) with the page's commands
// (page_commands.h), the drop target (drop_target.h), the window's presence for the page
// (presence.h), the navigation policy (navigation.h) and, when asked for, automation
// (automation.h).
// Everything here lives on the GTK thread; other threads reach it only through dispatch().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "window/announcer.h"
#include "window/bridge.h"
#include "window/drop_target.h"
#include "window/frame.h"
#include "window/presence.h"

namespace tf {
struct App;
class CommandLane;
}  // namespace tf

namespace tf::window {

class MainWindow {
 public:
  // Builds the window and the web view and starts loading the page. With `automation` the
  // web view may be driven by WebDriver (TFD_WEBDRIVER); otherwise automation stays off.
  // `on_destroyed` runs once when the window is gone (closed by the page, the window
  // manager, a WebDriver session's end or close()).
  // The page's commands go to `commands`, which runs them off the GTK thread.
  MainWindow(App& app, CommandLane& commands, bool automation, void (*on_destroyed)(void*),
             void* data);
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
  static void on_destroy(GtkWidget*, MainWindow* self);
  void flush_adds();

  App& app_;
  CommandLane& commands_;
  void (*on_destroyed_)(void*);
  void* on_destroyed_data_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  Announcer announcer_;
  Bridge bridge_;
  Frame frame_;
  DropTarget drops_;
  Presence presence_;
  GtkWidget* window_ = nullptr;  // frame_'s window, nullptr once it is gone
  WebKitWebView* view_ = nullptr;
  // Paths handed over by add_paths() wait in drops_ until the page listens and the engine
  // has settled.
  bool engine_settled_ = false;
};

}  // namespace tf::window
