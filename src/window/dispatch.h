#pragma once
// The one way onto the GTK thread, and the window's use of the core's command door.

#include <functional>
#include <string_view>

#include "commands/door.h"

namespace tf::window {

// Runs fn on the GTK thread (the thread that runs the default main context), after the work
// already handed over. Safe from any thread, also from the GTK thread itself (then fn runs
// later, never inside the caller). Work handed over from one thread runs in handing order.
// Work still queued when the main loop has ended is dropped without running.
void dispatch(std::function<void()> fn);

// Runs a command of the page through the core's command door (commands/door.h), from the
// GTK thread. `reply` runs on the GTK thread, exactly once: before this returns for an
// immediate command or an error, through dispatch() when a background command ends.
void invoke_command(App& app, std::string_view name, Json args, Reply reply);

}  // namespace tf::window
