// tonefold-headless: the command table over standard input and output, one JSON object per
// line. Requests {"id":ID,"cmd":NAME,"args":{...}} are answered {"id":ID,"ok":VALUE} or
// {"id":ID,"err":TEXT}; events come as {"event":"tfd","payload":{...}}. See README.md.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "commands/command_table.h"
#include "commands/request.h"
#include "headless/input.h"
#include "headless/output.h"
#include "platform/desktop_open.h"

namespace tf::headless {

namespace {

class HeadlessHost : public Host {
 public:
  // Nobody is there to answer a dialog: it counts as cancelled.
  std::vector<std::string> pick_files(bool) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  void open_path(const std::string& path, bool select, bool play) override {
    platform::open_path(path, select, play);
  }
  void open_url(const std::string& url) override { platform::open_url(url); }
  [[noreturn]] void quit(int exit_code) override {
    // Our own lines are written unbuffered; stdio is flushed for anything else.
    std::fflush(nullptr);
    ::_exit(exit_code);
  }
};

void handle_line(App& app, LineOutput& out, std::string_view line) {
  Request request = parse_request(line);
  if (!request.command) {
    out.answer(request.id, fail(std::move(request.error)));
    return;
  }
  const Command* command = request.command;
  if (command->mode == Mode::immediate) {
    out.answer(request.id, run_command(*command, app, request.args));
  } else if (!app.tasks.spawn(
                 [&app, &out, command, id = request.id, args = std::move(request.args)] {
                   out.answer(id, run_command(*command, app, args));
                 })) {
    out.answer(request.id, fail(kNoTaskMessage));
  }
}

// SIGTERM and SIGINT end the host normally: they are blocked in every thread (threads inherit
// the mask, so this runs before any is made) and taken by one thread with sigwait, which stops
// the conversions and then ends the process by the same signal. No work in a signal handler.
void handle_end_signals(App& app) {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread([&app, set] {
      int sig = 0;
      while (::sigwait(&set, &sig) != 0) {
      }
      app.end_conversions();
      std::fflush(nullptr);
      ::signal(sig, SIG_DFL);
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(sig);
      ::_exit(128 + sig);
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no thread: the signals end us as before
  }
}

}  // namespace

int run() {
  auto out = std::make_unique<LineOutput>(take_stdout());
  auto http = HttpClient::create();
  if (!http) {
    std::fputs("http client\n", stderr);
    return 1;
  }
  HeadlessHost host;
  TaskTracker tasks;
  App app{AppState{std::move(*http), SharedSettings(load_settings())},
          EventChannel(std::make_shared<OutputSink>(*out)), host, tasks};
  handle_end_signals(app);
  start_background_tasks(app);

  LineInput input(STDIN_FILENO, kMaxRequestBytes);
  std::string line;
  for (;;) {
    LineInput::Got got = input.next(line);
    if (got == LineInput::Got::end) break;
    if (got == LineInput::Got::too_long) {
      out->answer(nullptr, fail(kRequestTooLong));
    } else {
      handle_line(app, *out, line);
    }
  }

  // Every answer, batch and startup work first; the update task never ends and is left behind.
  tasks.wait_idle();
  std::fflush(nullptr);
  // Ends without destructors: the update task may still hold the app and the HTTP client.
  ::_exit(0);
}

}  // namespace tf::headless

int main() {
  return tf::headless::run();
}
