#pragma once
// Test helpers about child processes: what this test program still has running (/proc on
// Linux, the system's process snapshot on Windows).

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace tf::test {

// Processes whose parent is this test program (running or zombie).
std::vector<pid_t> child_pids();
// Waits (bounded) until this program has no children left; false when some remain.
bool no_children_within(std::chrono::milliseconds limit = std::chrono::seconds(3));
// True once `pid` has ended (gone, or a zombie of someone else), within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

}  // namespace tf::test
