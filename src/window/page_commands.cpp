#include "window/page_commands.h"

#include <memory>
#include <utility>

#include "app/app.h"
#include "commands/command_table.h"
#include "window/dispatch.h"

namespace tf::window {

void run_page_command(App& app, const std::string& name, Json args, Reply reply) {
  const Command* command = find_command(name);
  if (!command) {
    reply.answer(fail("command " + name + " not found"));
    return;
  }
  if (command->mode == Mode::immediate) {
    reply.answer(run_command(*command, app, args));
    return;
  }
  // The task's copy of the reply moves into the dispatched job, so that the reply is answered,
  // and let go, on the GTK thread.
  const bool started = app.tasks.spawn([command, &app, args = std::move(args), reply]() mutable {
    auto answer = std::make_shared<Answer>(run_command(*command, app, args));
    dispatch([answer, reply = std::move(reply)] { reply.answer(*answer); });
  });
  if (!started) reply.answer(fail(kNoTaskMessage));
}

}  // namespace tf::window
