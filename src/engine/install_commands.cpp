/*
 * Answers the engine retry command with a failure in every case, reading neither argument.
 */
#include "commands/handlers.h"

namespace tf {

Answer cmd_retry_engine(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
