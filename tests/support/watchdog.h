#pragma once
// A bound on a piece of a test that could hang when the code under test is faulty (a wait on
// a child that never ends): past the bound the test program ends at once with a message, so a
// hang fails its test quickly instead of stalling the suite until CTest's own time-out.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tf::test {

// Guards the scope it lives in: when the scope has not ended within `limit`, prints
// "`what` did not end within N ms" on standard error and ends the program with exit code 1.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, limit, [this] { return ended_scope_; })) return;
          std::fprintf(stderr, "%s did not end within %lld ms\n", what_.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      ended_scope_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool ended_scope_ = false;  // guarded by mutex_
  std::thread thread_;        // last: it starts once the members above exist
};

}  // namespace tf::test
