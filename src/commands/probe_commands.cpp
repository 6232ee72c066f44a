#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "probe/probe.h"

namespace tf {

namespace {

std::vector<std::string> read_paths(const Json& args) {
  return Args(args, "probe_files").strings("paths");
}

}  // namespace

void args_probe_files(const Json& args) {
  (void)read_paths(args);
}

Answer cmd_probe_files(App& app, const Json& args) {
  return probe_files(read_paths(args), app.engine, app.engine_slots, app.file_paths);
}

}  // namespace tf
