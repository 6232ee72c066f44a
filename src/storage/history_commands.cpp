#include "commands/handlers.h"

namespace tf {

Answer cmd_history_list(App&, const Json&) { return fail("not available yet"); }
Answer cmd_history_remove(App&, const Json&) { return fail("not available yet"); }
Answer cmd_history_clear(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
