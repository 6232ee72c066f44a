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

// From now on a write to a pipe whose reader has gone fails (and is ignored by our writers)
// instead of ending the process: a run whose output was piped into `head` goes on to its
// end, deleting what it must. Children get the default back (platform/process.h). Nothing to
// do on Windows, where such a write only fails.
void keep_running_without_reader();

// Flushes the C streams and ends the process with `code` at once, without destructors:
// background threads may still be using objects that would otherwise be torn down. While an
// end request is being carried out it waits instead, for that request ends the process.
[[noreturn]] void exit_now(int code);

}  // namespace tf::platform
