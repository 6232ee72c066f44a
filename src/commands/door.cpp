#include "commands/door.h"

#include <memory>

#include "app/app.h"

namespace tf {

std::string unknown_command_message(std::string_view name) {
  return "unknown command `" + std::string(name) + "`";
}

void call_command(App& app, const Command& command, Json args, Reply reply) {
  if (command.mode == Mode::immediate) {
    reply(run_command(command, app, args));
    return;
  }
  // Shared so that the reply stays here when the task cannot be started.
  auto shared = std::make_shared<Reply>(std::move(reply));
  const bool started = app.tasks.spawn([&app, &command, args = std::move(args), shared] {
    (*shared)(run_command(command, app, args));
  });
  if (!started) (*shared)(fail(kNoTaskMessage));
}

void call_command(App& app, std::string_view name, Json args, Reply reply) {
  if (const Command* command = find_command(name))
    call_command(app, *command, std::move(args), std::move(reply));
  else
    reply(fail(unknown_command_message(name)));
}

}  // namespace tf
