#pragma once
// The command door: the one way a front end runs a command the page or a request line asked
// for. It looks the name up, runs immediate commands on the calling thread and background
// commands as a task of their own, and hands the answer to one reply function, exactly once.
// Argument errors, escaped exceptions, unknown names and a task that cannot start all become
// error answers with one wording each.
//
// A front end whose main thread must never wait (the window) hands its calls to a
// CommandLane instead: the lane runs them one after another on a thread of its own, exactly
// as the main thread would have run them, in the same order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "commands/command_table.h"

namespace tf {

using Reply = std::function<void(Answer)>;

// "unknown command `NAME`"
std::string unknown_command_message(std::string_view name);

// Runs `command` with `args`. `reply` is called on the calling thread for an immediate command
// (before this returns) and when the task could not be started; for a background command it
// is called on the task's thread when the command ends. Immediate commands run one at a time:
// call it from one thread only (the front end's main thread, or a CommandLane).
void call_command(App& app, const Command& command, Json args, Reply reply);
// The same after looking `name` up; an unknown name is answered at once.
void call_command(App& app, std::string_view name, Json args, Reply reply);

// Runs call_command for every call handed to it, in handing order, on its own thread: an
// immediate command runs there (so it may wait on a child, fsync or the file system without
// holding up the caller) and has ended, effects and answer, before the next call starts; a
// background command's task is started there, after the calls before it. What the caller sees
// is what it saw when it ran the calls itself: the same answers, in the same order, the
// effects of one call visible to every later one. Replies come on the lane's thread (immediate
// commands, unknown names) or a task's thread; the caller hands them on to where it wants them.
class CommandLane {
 public:
  explicit CommandLane(App& app);
  // Waits for the call that runs now; calls still queued are dropped unanswered.
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // Any thread. Queues the call. When the lane's thread cannot be made, the call runs on the
  // calling thread instead (so it is still answered, only not off that thread).
  void call(std::string name, Json args, Reply reply);

  // Waits until every call handed over so far has run (or `deadline` has passed); true when
  // none is left. For the front end's end: what the page asked for before it went is done.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

  // Any thread. Runs `fn` at once, on the calling thread, unless a call runs on the lane: then
  // on the lane's thread right after that call has replied. An event sent while a command runs
  // so reaches the page after that command's answer, as it did when commands ran on the
  // page's own thread.
  void after_current(std::function<void()> fn);

 private:
  struct Call {
    std::string name;
    Json args;
    Reply reply;
  };

  void run();
  void run_one(Call call);

  App& app_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Call> queue_;
  bool busy_ = false;  // a call is running on the lane
  bool stopping_ = false;
  std::vector<std::function<void()>> held_;  // after_current work of the running call
  std::thread thread_;
};

}  // namespace tf
