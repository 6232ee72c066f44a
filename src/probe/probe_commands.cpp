#include "commands/handlers.h"

namespace tf {

Answer cmd_probe_files(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
