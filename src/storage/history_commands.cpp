/*
 * Forwards the history commands to the history functions; removing needs a "file" argument, and
 * both removing and clearing answer null.
 */
#include "commands/args.h"
#include "commands/handlers.h"
#include "storage/history.h"

namespace tf {

Answer cmd_history_list(App&, const Json&) {
  return history_list();
}

Answer cmd_history_remove(App&, const Json& args) {
  history_remove(Args(args, "history_remove").string("file"));
  return Json(nullptr);
}

Answer cmd_history_clear(App&, const Json&) {
  history_clear();
  return Json(nullptr);
}

}  // namespace tf
