#pragma once
// The command table: every command the page may call, by name, with the thread it runs on.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "commands/answer.h"

namespace tf {

struct App;

enum class Mode {
  immediate,   // on the front end's main thread, one at a time; must not wait on background work
  background,  // on a background thread of its own; may block it
};

struct Command {
  std::string_view name;
  Mode mode;
  // Reads its arguments (throwing ArgError from commands/args.h on bad ones) and does the work.
  Answer (*run)(App& app, const Json& args);
  // Reads and checks the arguments as `run` does, without acting (throws ArgError); null for a
  // command that takes none.
  void (*read_args)(const Json& args);
};

// All commands, in table order.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Runs a command on the calling thread: argument errors become the command's error text, and
// an exception that escapes a command becomes an error instead of ending the process.
Answer run_command(const Command& command, App& app, const Json& args);

}  // namespace tf
