#include "runtime/tasks.h"

#include <thread>

namespace tf {

void TaskTracker::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void TaskTracker::spawn_daemon(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

void TaskTracker::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace tf
