#pragma once
// The one way onto the GTK thread.

#include <functional>

namespace tf::window {

// Runs fn on the GTK thread (the thread that runs the default main context), after the work
// already handed over. Safe from any thread, also from the GTK thread itself (then fn runs
// later, never inside the caller). Work handed over from one thread runs in handing order.
// Work still queued when the main loop has ended is dropped without running.
void dispatch(std::function<void()> fn);

}  // namespace tf::window
