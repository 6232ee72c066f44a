#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tf::platform {
namespace {

// Set once an end request is being carried out; from then on only the system's own handling
// of that request ends the process.
std::atomic<bool> ending{false};

// The work to do before the end; set once, before the handler is installed.
std::function<void()>* before_end_work = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // The system calls this on a thread of its own, so the work may wait here.
  if (ending.exchange(true)) return TRUE;
  (*before_end_work)();
  std::fflush(nullptr);
  // Not handled: the system's default handling ends the process, as if nobody had caught it.
  return FALSE;
}

}  // namespace

bool handle_end_requests(std::function<void()> before_end) {
  // Console control events (Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown) are
  // what a console program gets where Linux sends SIGINT or SIGTERM.
  before_end_work = new std::function<void()>(std::move(before_end));  // lives until exit
  return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void keep_running_without_reader() {}

void exit_now(int code) {
  // Work that ends because an end request cancelled it must not end the process with a plain
  // exit code before that request has ended it.
  while (ending) std::this_thread::sleep_for(std::chrono::hours(1));
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tf::platform
