#include "commands/handlers.h"

namespace tf {

Answer cmd_save_settings(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
