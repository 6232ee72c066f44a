#pragma once
// Background work: each task runs on its own thread; the tracker knows when all have ended.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tf {

class TaskTracker {
 public:
  // Runs fn on a new detached thread. Safe from any thread, also from inside a task. Returns
  // false, without running fn, when the system cannot make another thread (never throws).
  [[nodiscard]] bool spawn(std::function<void()> fn);
  // Like spawn, but wait_idle() does not wait for it (tasks that never end).
  bool spawn_daemon(std::function<void()> fn);
  // Blocks until every task started with spawn() has returned (tasks spawned meanwhile too).
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace tf
