#pragma once
// The command door: the one way a front end runs a command the page or a request line asked
// for. It looks the name up, runs immediate commands on the calling thread and background
// commands as a task of their own, and hands the answer to one reply function, exactly once.
// Argument errors, escaped exceptions, unknown names and a task that cannot start all become
// error answers with one wording each.

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "commands/command_table.h"

namespace tf {

using Reply = std::function<void(Answer)>;

// "unknown command `NAME`"
std::string unknown_command_message(std::string_view name);

// Runs `command` with `args`. `reply` is called on the calling thread for an immediate command
// (before this returns) and when the task could not be started; for a background command it
// is called on the task's thread when the command ends. Call it from the front end's main
// thread: immediate commands must only run there.
void call_command(App& app, const Command& command, Json args, Reply reply);
// The same after looking `name` up; an unknown name is answered at once.
void call_command(App& app, std::string_view name, Json args, Reply reply);

}  // namespace tf
