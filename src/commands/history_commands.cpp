/*
 * Adapts the history commands to app.history, with one shared argument reader so that checking and
 * running accept the same input.
 */
#include "app/app.h"
#include "commands/args.h"
#include "commands/handlers.h"

namespace tf {

Answer cmd_history_list(App& app, const Json&) {
  // The history supplies its list as text, so no Json value is built here.
  return Answer::written(app.history.list_text());
}

namespace {

std::string read_file_arg(const Json& args) {
  return Args(args, "history_remove").string("file");
}

}  // namespace

void args_history_remove(const Json& args) {
  (void)read_file_arg(args);
}

Answer cmd_history_remove(App& app, const Json& args) {
  app.history.remove(read_file_arg(args));
  return Json(nullptr);
}

Answer cmd_history_clear(App& app, const Json&) {
  app.history.clear();
  return Json(nullptr);
}

}  // namespace tf
