#pragma once
// Ending the process: the user's requests to end it (SIGTERM, SIGINT on Linux) and an exit
// that skips the destructors of static objects.

#include <functional>

namespace tf::platform {

// From now on a request to end the process (a termination or interrupt signal) is taken on
// one thread of its own, which runs `before_end` and then ends the process by that same
// request, as if it had not been caught. Call it before any other thread is made (threads
// inherit how signals are blocked). Returns false, leaving the default behaviour, when no
// thread can be made.
bool handle_end_requests(std::function<void()> before_end);

// Flushes the C streams and ends the process with `code` at once, without destructors:
// background threads may still be using objects that would otherwise be torn down. While an
// end request is being carried out it waits instead, for that request ends the process.
[[noreturn]] void exit_now(int code);

}  // namespace tf::platform
