#pragma once
// The frameless frame: the undecorated top-level window and what a system frame would do for
// it. The page draws its own title bar and asks for moves and the window buttons through
// `window.tonefold.window` (Frame::apply); the edges resize the window.
//
// - Size: opens at kWidth × kHeight, centred; never smaller than kMinWidth × kMinHeight.
// - Move: "startDrag" moves the window from the last left-button press on the content (the
//   page asks on its mousedown in a drag region, after GTK has seen the press).
// - Resize: a left press within kResizeBorder of an edge or corner of the content starts a
//   resize from that edge (not while maximised); the page does not see that press.
// - "minimize", "toggleMaximize", "close" (the close a window manager's button would give).
//
// GTK thread only.

#include <gtk/gtk.h>

#include <string_view>

namespace tf::window {

class Frame {
 public:
  static constexpr int kWidth = 1080;
  static constexpr int kHeight = 720;
  static constexpr int kMinWidth = 860;
  static constexpr int kMinHeight = 580;
  static constexpr int kResizeBorder = 5;

  // Makes the window (not shown yet) with the page's light background until the page paints.
  Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // nullptr once the window is gone (see forget()).
  GtkWindow* window() const { return window_; }
  // Puts `content` into the window and watches its presses for moves and resizes.
  void hold(GtkWidget* content);
  // The window has been destroyed: every later call does nothing.
  void forget() { window_ = nullptr; }

  // One of the page's window operations; unknown ones do nothing.
  void apply(std::string_view op);

 private:
  static gboolean on_button_press(GtkWidget* content, GdkEventButton* event, Frame* self);
  bool begin_edge_resize(GtkWidget* content, GdkEventButton* event);

  GtkWindow* window_ = nullptr;

  // The last mouse press on the content: a window move asked for by the page starts from it.
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace tf::window
