#pragma once
// The page's commands: how the window runs a command that the page invoked.

#include <string>

#include "base/json.h"
#include "window/bridge.h"

namespace tf {
struct App;
}

namespace tf::window {

// GTK thread. Runs the command through the core's command door (commands/door.h) and answers
// `reply` with its outcome: an immediate command runs here and now; a background one runs on
// an app task and its answer comes back to the GTK thread through dispatch().
void run_page_command(App& app, const std::string& name, Json args, Reply reply);

}  // namespace tf::window
