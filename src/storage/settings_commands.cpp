/*
 * Hands the page's patch to the shared settings and answers with the whole merged record.
 */
#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

Answer cmd_save_settings(App& app, const Json& args) {
  const Json& patch = Args(args, "save_settings").any("patch");
  return Json(app.state.settings.save(patch));
}

}  // namespace tf
