#include "commands/args.h"
#include "commands/handlers.h"
#include "storage/history.h"

namespace tf {

Answer cmd_history_list(App&, const Json&) {
  return history_list();
}

namespace {

std::string read_file_arg(const Json& args) {
  return Args(args, "history_remove").string("file");
}

}  // namespace

void args_history_remove(const Json& args) {
  (void)read_file_arg(args);
}

Answer cmd_history_remove(App&, const Json& args) {
  history_remove(read_file_arg(args));
  return Json(nullptr);
}

Answer cmd_history_clear(App&, const Json&) {
  history_clear();
  return Json(nullptr);
}

}  // namespace tf
