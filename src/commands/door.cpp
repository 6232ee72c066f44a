#include "commands/door.h"

#include <memory>
#include <system_error>

#include "app/app.h"
#include "runtime/texts.h"

namespace tf {

std::string unknown_command_message(std::string_view name) {
  return "unknown command `" + std::string(name) + "`";
}

void call_command(App& app, const Command& command, Json args, Reply reply) {
  if (command.mode == Mode::immediate) {
    reply(run_command(command, app, args));
    return;
  }
  // Shared so that the reply stays here when the task cannot be started.
  auto shared = std::make_shared<Reply>(std::move(reply));
  const bool started = app.tasks.spawn([&app, &command, args = std::move(args), shared] {
    (*shared)(run_command(command, app, args));
  });
  if (!started) (*shared)(fail(tr(kNoTaskMessage)));
}

void call_command(App& app, std::string_view name, Json args, Reply reply) {
  if (const Command* command = find_command(name))
    call_command(app, *command, std::move(args), std::move(reply));
  else
    reply(fail(unknown_command_message(name)));
}

CommandLane::CommandLane(App& app) : app_(app) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: call() runs each call on its caller's thread.
  }
}

CommandLane::~CommandLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CommandLane::call(std::string name, Json args, Reply reply) {
  Call call{std::move(name), std::move(args), std::move(reply)};
  {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
      queue_.push_back(std::move(call));
      wake_.notify_one();
      return;
    }
    busy_ = true;
  }
  run_one(std::move(call));
}

bool CommandLane::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && !busy_; });
}

void CommandLane::after_current(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (busy_) {
      held_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void CommandLane::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Call call = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    run_one(std::move(call));
    lock.lock();
  }
}

// With busy_ set by the caller. Work held while the call ran goes out after its reply, in the
// order it came; the lane stays busy until none is left, so later work cannot overtake it.
void CommandLane::run_one(Call call) {
  call_command(app_, call.name, std::move(call.args), std::move(call.reply));
  for (;;) {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) {
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
        return;
      }
      held.swap(held_);
    }
    for (auto& fn : held) fn();
  }
}

}  // namespace tf
