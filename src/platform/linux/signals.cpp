#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace tf::platform {
namespace {

// Set once an end request is being carried out. Process-wide because the request belongs to
// the process: from then on only the thread that took it may end the process, by the signal.
std::atomic<bool> ending{false};

}  // namespace

bool handle_end_requests(std::function<void()> before_end) {
  // Blocked in every thread (threads inherit the mask) and taken with sigwait: no work in a
  // signal handler.
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread([before_end = std::move(before_end), set] {
      int sig = 0;
      while (::sigwait(&set, &sig) != 0) {
      }
      ending = true;
      before_end();
      std::fflush(nullptr);
      ::signal(sig, SIG_DFL);
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(sig);
      ::_exit(128 + sig);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no thread: the signals end us as before
    return false;
  }
}

void keep_running_without_reader() {
  ::signal(SIGPIPE, SIG_IGN);
}

void exit_now(int code) {
  // Work that ends because an end request cancelled it must not end the process with a plain
  // exit code before that request has ended it by its signal.
  while (ending) std::this_thread::sleep_for(std::chrono::hours(1));
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tf::platform
