#include "commands/handlers.h"

namespace tf {

Answer cmd_get_state(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
