#include "commands/args.h"
#include "commands/handlers.h"
#include "probe/probe.h"

namespace tf {

Answer cmd_probe_files(App&, const Json& args) {
  Args a(args, "probe_files");
  return probe_files(a.strings("paths"));
}

}  // namespace tf
