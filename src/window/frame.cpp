/*
 * Sorts the presses on the window's content and carries out the page's window operations. A left
 * press near an edge starts a resize and ends there; any other plain press is remembered and
 * passed on, so that a "startDrag" arriving later through apply() can begin a move from it. hold()
 * must come before that, as it connects the press handler. Once forget() has cleared window_,
 * apply() and the press handler do nothing.
 */
#include "window/frame.h"

namespace tf::window {

Frame::Frame() : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  // The light theme's page background, shown until the page paints.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #F6F4FD; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void Frame::hold(GtkWidget* content) {
  gtk_container_add(GTK_CONTAINER(window_), content);
  // The handler gets this as a bare pointer, so the Frame must outlive the content's signals.
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_button_press), this);
}

void Frame::apply(std::string_view op) {
  if (!window_) return;
  if (op == "startDrag") {
    // Before any press the stored button is 0, so a request then, or after a right press (button
    // 3), moves nothing.
    if (last_press_.button == 1) {
      gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button),
                                 static_cast<gint>(last_press_.x_root),
                                 static_cast<gint>(last_press_.y_root), last_press_.time);
    }
  } else if (op == "minimize") {
    gtk_window_iconify(window_);
  } else if (op == "toggleMaximize") {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  } else if (op == "close") {
    gtk_window_close(window_);
  }
}

bool Frame::begin_edge_resize(GtkWidget* content, GdkEventButton* event) {
  if (event->button != 1 || gtk_window_is_maximized(window_)) return false;
  int width = gtk_widget_get_allocated_width(content);
  int height = gtk_widget_get_allocated_height(content);
  // With content 1080 wide and 720 high, left means x below 5 and right means x from 1075; a press
  // at (3, 2) is both left and top, so it takes the north-west corner.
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
  gtk_window_begin_resize_drag(window_, edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return true;
}

gboolean Frame::on_button_press(GtkWidget* content, GdkEventButton* event, Frame* self) {
  // A double click also sends GDK_2BUTTON_PRESS; it is passed on and leaves the stored press
  // alone.
  if (!self->window_ || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (self->begin_edge_resize(content, event)) return TRUE;
  self->last_press_ = {event->button, event->x_root, event->y_root, event->time};
  return FALSE;  // the page still gets its mousedown, which may ask for a window move
}

}  // namespace tf::window
