/*
 * Answers both commands with a fixed failure, leaving app and request untouched.
 */
#include "commands/handlers.h"

namespace tf {

Answer cmd_convert(App&, const Json&) { return fail("not available yet"); }
Answer cmd_cancel(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
