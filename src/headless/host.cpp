#include "headless/host.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/catalogue.h"
#include "commands/door.h"
#include "commands/request.h"
#include "commands/texts.h"
#include "headless/input.h"
#include "headless/output.h"
#include "headless/quiet_host.h"
#include "net/texts.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace tf::headless {

namespace {

void handle_line(App& app, LineOutput& out, std::string_view line) {
  Request request = parse_request(line);
  if (!request.command) {
    out.answer(request.id, fail(std::move(request.error)));
    return;
  }
  call_command(app, *request.command, std::move(request.args),
               [&out, id = request.id](Answer answer) { out.answer(id, std::move(answer)); });
}

}  // namespace

int run_host(bool watch) {
  // Errors in answers and events are in the person's language.
  use_language(RunConfig::language_from_environment());
  auto out = std::make_unique<LineOutput>(take_stdout());
  auto http = HttpClient::create();
  if (!http) {
    std::fprintf(stderr, "tonefold-headless: %s\n",
                 tr(kHttpClientNotSetUpMessage, {{"reason", http.error()}}).c_str());
    return 1;
  }
  Result<RunConfig> found = RunConfig::from_environment();
  if (!found) {
    std::fprintf(stderr, "tonefold-headless: %s\n", found.error().c_str());
    return 1;
  }
  const RunConfig& config = *found;
  QuietHost host;
  TaskTracker tasks;
  App app{config, AppState{std::move(*http), load_shared_settings(config)},
          EventChannel(std::make_shared<OutputSink>(*out), config.log_file), host, tasks};
  // SIGTERM and SIGINT end the host normally: the conversions stop first, then the process
  // ends by the same signal.
  (void)platform::handle_end_requests([&app] { app.end_conversions(); });
  start_background_tasks(app);
  if (watch) app.watch.start();

  LineInput input(platform::standard_input(), kMaxRequestBytes);
  std::string line;
  for (;;) {
    LineInput::Got got = input.next(line);
    if (got == LineInput::Got::end) break;
    if (got == LineInput::Got::too_long) {
      out->answer(nullptr, fail(tr(kRequestTooLong)));
    } else {
      handle_line(app, *out, line);
    }
  }

  // A watching service goes on without input until an end request ends the process.
  if (watch) app.watch.wait_stopped();
  // No part of a batch can come any more: those waiting for one go on with what they have.
  app.batches.close_all();
  // Every answer, batch and startup work first; the update task never ends and is left behind.
  tasks.wait_idle();
  (void)app.queue.flush(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // Ends without destructors: the update task may still hold the app and the HTTP client.
  platform::exit_now(0);
}

}  // namespace tf::headless
