#pragma once
// Whether the user can see the window and works in it, for the page: the page keeps its
// motion still while nobody looks (ui/frame/motion.js). Reported as
//   {"shown": bool, "focused": bool}
// where shown is false while the window is minimised or wholly covered by other windows (the
// X server's visibility; on a compositing desktop a window never counts as covered) and
// focused follows the window's activity. Each change is reported once, when it happens.
//
// GTK thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tf::window {

class Presence {
 public:
  using Report = std::function<void(const std::string& json)>;

  explicit Presence(Report report) : report_(std::move(report)) {}
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Watches `window` (before it is shown, so that its visibility events are asked for) for as
  // long as it lives.
  void attach(GtkWindow* window);
  // The state as it is now (JSON text), for a page that has just started listening.
  std::string current() const;

 private:
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, Presence* self);
  static gboolean on_visibility(GtkWidget*, GdkEvent* event, Presence* self);
  static void on_active(GObject* window, GParamSpec*, Presence* self);
  void changed();

  Report report_;
  bool minimised_ = false;
  bool covered_ = false;
  bool focused_ = false;
  std::string last_;
};

}  // namespace tf::window
