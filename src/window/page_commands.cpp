#include "window/page_commands.h"

#include <memory>
#include <optional>
#include <utility>

#include "commands/door.h"
#include "window/dispatch.h"

namespace tf::window {

void run_page_command(CommandLane& lane, const std::string& name, Json args, Reply reply) {
  // Every copy of the lane's reply function shares this one slot; the answer takes the page's
  // reply out of it and carries it to the GTK thread, where it is answered and let go.
  auto slot = std::make_shared<std::optional<Reply>>(std::move(reply));
  lane.call(name, std::move(args), [slot](Answer answer) {
    if (!slot->has_value()) return;
    Reply page_reply = std::move(**slot);
    slot->reset();
    // Written out here, on the lane's or a task's thread, so the GTK thread only hands it on.
    auto text = std::make_shared<Result<std::string>>(
        answer.ok() ? Result<std::string>(std::move(answer).text())
                    : Result<std::string>(fail(answer.error())));
    dispatch(
        [page_reply = std::move(page_reply), text] { page_reply.answer_text(std::move(*text)); });
  });
}

}  // namespace tf::window
