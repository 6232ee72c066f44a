/*
 * Runs tasks on detached threads, which cannot be joined, so a count under the lock tells when
 * those from spawn() have ended.
 */
#include "runtime/tasks.h"

#include <system_error>
#include <thread>

namespace tf {

bool TaskTracker::spawn(std::function<void()> fn) {
  {
    // Counted before the thread exists, so wait_idle() cannot miss a task that has yet to start.
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
    return false;
  }
}

bool TaskTracker::spawn_daemon(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void TaskTracker::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tf
