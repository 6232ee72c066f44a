#include "window/drop_target.h"

#include <utility>

namespace tf::window {

DropTarget::~DropTarget() {
  if (drag_.pending_leave) g_source_remove(drag_.pending_leave);
}

void DropTarget::attach(GtkWidget* widget) {
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

// Every handler returns FALSE: WebKit handles the drag as well.
gboolean DropTarget::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                    DropTarget* self) {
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

void DropTarget::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                       GtkSelectionData* data, guint, guint, DropTarget* self) {
  Drag& d = self->drag_;
  if (d.context != context || d.dropped || d.entered) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* name = g_filename_from_uri(*uri, nullptr, nullptr)) {
      d.paths.emplace_back(name);
      g_free(name);
    }
  }
  g_strfreev(uris);
  if (d.paths.empty()) return;
  d.entered = true;
  self->report_("enter", d.paths);
}

void DropTarget::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, DropTarget* self) {
  Drag& d = self->drag_;
  if (d.context != context || !d.entered || d.dropped || d.pending_leave) return;
  // GTK sends a leave right before the drop: report it only when no drop followed.
  d.pending_leave = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<DropTarget*>(data);
        Drag& d = self->drag_;
        d.pending_leave = 0;
        if (!d.dropped && d.entered) {
          self->report_("leave", {});
          d = Drag{};
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean DropTarget::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                  DropTarget* self) {
  Drag& d = self->drag_;
  if (d.context != context || !d.entered || d.dropped) return FALSE;
  d.dropped = true;
  if (d.pending_leave) {
    g_source_remove(d.pending_leave);
    d.pending_leave = 0;
  }
  self->report_("drop", d.paths);
  return FALSE;
}

void DropTarget::add_paths(std::vector<std::string> paths) {
  waiting_.push_back(std::move(paths));
}

void DropTarget::release_waiting() {
  while (!waiting_.empty()) {
    std::vector<std::string> paths = std::move(waiting_.front());
    waiting_.pop_front();
    // What a drop of them does: the page opens Convert, then adds them.
    report_("enter", paths);
    report_("drop", paths);
  }
}

}  // namespace tf::window
