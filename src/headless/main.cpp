// tonefold-headless: the command table over standard input and output, one JSON object per
// line. Requests {"id":ID,"cmd":NAME,"args":{...}} are answered {"id":ID,"ok":VALUE} or
// {"id":ID,"err":TEXT}; events come as {"event":"tfd","payload":{...}}. See README.md.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/app.h"
#include "commands/command_table.h"
#include "commands/request.h"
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

void handle_line(App& app, LineOutput& out, const std::string& line) {
  Request request = parse_request(line);
  if (!request.command) {
    out.answer(request.id, fail(request.error));
    return;
  }
  const Command* command = request.command;
  Json id = std::move(request.id);
  Json args = std::move(request.args);

  if (command->mode == Mode::immediate) {
    out.answer(id, run_command(*command, app, args));
  } else {
    app.tasks.spawn([&app, &out, command, id = std::move(id), args = std::move(args)] {
      out.answer(id, run_command(*command, app, args));
    });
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
  start_background_tasks(app);

  std::string line;
  while (std::getline(std::cin, line)) handle_line(app, *out, line);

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
