/*
 * Both handlers fail with a fixed text, whatever their arguments.
 */
#include "commands/handlers.h"

namespace tf {

Answer cmd_check_update(App&, const Json&) { return fail("not available yet"); }
Answer cmd_install_update(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
