#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

namespace {

const Json& read_patch(const Json& args) {
  return Args(args, "save_settings").any("patch");
}

}  // namespace

// The patch's members are read when they are merged; here they are merged into a scratch record.
void args_save_settings(const Json& args) {
  Settings scratch;
  apply_patch(scratch, read_patch(args));
}

Answer cmd_save_settings(App& app, const Json& args) {
  Json saved = app.state.settings.save(read_patch(args));
  app.watch.settings_changed();  // the watched folders or the output folder may have changed
  return saved;
}

}  // namespace tf
