#include "window/page_commands.h"

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "commands/door.h"
#include "window/dispatch.h"

namespace tf::window {

void run_page_command(App& app, const std::string& name, Json args, Reply reply) {
  const std::thread::id gtk_thread = std::this_thread::get_id();
  // Every copy of the door's reply function shares this one slot; the answer takes the page's
  // reply out of it, so that the reply is answered, and let go, on the GTK thread.
  auto slot = std::make_shared<std::optional<Reply>>(std::move(reply));
  call_command(app, name, std::move(args), [gtk_thread, slot](Answer answer) {
    if (!slot->has_value()) return;
    Reply page_reply = std::move(**slot);
    slot->reset();
    if (std::this_thread::get_id() == gtk_thread) {
      page_reply.answer(answer);
      return;
    }
    // A background command's task thread: the answer travels back to the GTK thread.
    dispatch([page_reply = std::move(page_reply), answer = std::make_shared<Answer>(std::move(
                                                      answer))] { page_reply.answer(*answer); });
  });
}

}  // namespace tf::window
