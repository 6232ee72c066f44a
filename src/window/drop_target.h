#pragma once
// Files and folders dragged onto the window, as the page learns of them.
//
// The page's own drop events carry no paths, so they are read here from GTK's drag signals on
// the web view (its text/uri-list, decoded to file names) while WebKit goes on handling the
// drag itself. Each drag over the window is reported as
//   "enter" with its paths (once they are known; a drag without local files is not reported),
//   then either "drop" with the same paths, or "leave";
// never a drop and a leave for the same drag. GTK sends a leave right before every drop, so a
// leave is held until idle and forgotten when the drop follows.
//
// Paths handed over by add_paths() (the command line, a second start) reach the page the same
// way, "enter" then "drop", once release_waiting() is called.
//
// GTK thread only.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace tf::window {

class DropTarget {
 public:
  // Called with "enter", "leave" or "drop" and the paths (empty for "leave"), as bytes.
  using Report = std::function<void(const char* state, const std::vector<std::string>& paths)>;

  explicit DropTarget(Report report) : report_(std::move(report)) {}
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Listens to the drag signals of `widget` (for as long as the widget lives).
  void attach(GtkWidget* widget);

  // Holds paths to be handed to the page as a drop.
  void add_paths(std::vector<std::string> paths);
  // Reports every held add_paths() drop, in order.
  void release_waiting();

 private:
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                 DropTarget* self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, DropTarget* self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, DropTarget* self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                               DropTarget* self);

  Report report_;

  // The drag over the window that the page has been told about.
  struct Drag {
    GdkDragContext* context = nullptr;  // identity only, never dereferenced
    bool entered = false;
    bool dropped = false;
    guint pending_leave = 0;  // idle source that reports the leave unless a drop follows
    std::vector<std::string> paths;
  } drag_;

  std::deque<std::vector<std::string>> waiting_;
};

}  // namespace tf::window
