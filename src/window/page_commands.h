#pragma once
// The page's commands: how the window runs a command that the page invoked.

#include <string>

#include "base/json.h"
#include "window/bridge.h"

namespace tf {
class CommandLane;
}

namespace tf::window {

// GTK thread. Hands the command to the window's command lane (commands/door.h), which runs it
// off the GTK thread in the order the page called, and answers `reply` with its outcome back
// on the GTK thread through dispatch().
void run_page_command(CommandLane& lane, const std::string& name, Json args, Reply reply);

}  // namespace tf::window
