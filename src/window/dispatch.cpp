#include "window/dispatch.h"

#include <glib.h>

#include <memory>
#include <thread>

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

void invoke_command(App& app, std::string_view name, Json args, Reply reply) {
  const std::thread::id gtk_thread = std::this_thread::get_id();
  auto shared = std::make_shared<Reply>(std::move(reply));
  call_command(app, name, std::move(args), [gtk_thread, shared](Answer answer) {
    if (std::this_thread::get_id() == gtk_thread) {
      (*shared)(std::move(answer));
      return;
    }
    // A background command's task thread: the answer travels back to the GTK thread.
    dispatch([shared, answer = std::make_shared<Answer>(std::move(answer))] {
      (*shared)(std::move(*answer));
    });
  });
}

}  // namespace tf::window
