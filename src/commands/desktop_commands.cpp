#include "commands/handlers.h"

namespace tf {

Answer cmd_open_path(App&, const Json&) { return fail("not available yet"); }
Answer cmd_open_url(App&, const Json&) { return fail("not available yet"); }
Answer cmd_pick_files(App&, const Json&) { return fail("not available yet"); }
Answer cmd_choose_folder(App&, const Json&) { return fail("not available yet"); }

}  // namespace tf
