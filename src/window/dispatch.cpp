#include "window/dispatch.h"

#include <glib.h>

namespace tf::window {

void dispatch(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added, which is what keeps the
  // events of one sender in order. Default priority keeps them ahead of redraw-idle work.
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tf::window
