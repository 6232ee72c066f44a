#include "window/presence.h"

#include "base/json.h"

namespace tf::window {

void Presence::attach(GtkWindow* window) {
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), this);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
  focused_ = gtk_window_is_active(window);
}

std::string Presence::current() const {
  return compact_json(Json{{"shown", !minimised_ && !covered_}, {"focused", focused_}});
}

void Presence::changed() {
  std::string now = current();
  if (now == last_) return;
  last_ = now;
  report_(now);
}

gboolean Presence::on_state(GtkWidget*, GdkEventWindowState* event, Presence* self) {
  self->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->changed();
  return FALSE;
}

gboolean Presence::on_visibility(GtkWidget*, GdkEvent* event, Presence* self) {
  // GdkEventVisibility is deprecated with the signal (compositing desktops never send it); the
  // state is read through the union so that the build stays free of deprecation warnings.
  self->covered_ = event->visibility.state == GDK_VISIBILITY_FULLY_OBSCURED;
  self->changed();
  return FALSE;
}

void Presence::on_active(GObject* window, GParamSpec*, Presence* self) {
  self->focused_ = gtk_window_is_active(GTK_WINDOW(window));
  self->changed();
}

}  // namespace tf::window
