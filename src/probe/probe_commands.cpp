/*
 * Passes the command's paths to the probe along with the app's own engine slots and path store.
 */
#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "probe/probe.h"

namespace tf {

Answer cmd_probe_files(App& app, const Json& args) {
  Args a(args, "probe_files");
  return probe_files(a.strings("paths"), app.engine_slots, app.file_paths);
}

}  // namespace tf
