#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

namespace {

std::optional<bool> read_on(const Json& args) {
  return Args(args, "watch").optional_boolean("on");
}

}  // namespace

void args_watch(const Json& args) {
  (void)read_on(args);
}

// `on` starts or stops the watching of this process (the headless host watches only when
// asked); without it, nothing changes. Answers the watch's status either way.
Answer cmd_watch(App& app, const Json& args) {
  if (std::optional<bool> on = read_on(args)) {
    if (*on)
      app.watch.start();
    else
      app.watch.stop();
  }
  return app.watch.status();
}

}  // namespace tf
