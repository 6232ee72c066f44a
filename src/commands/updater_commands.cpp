#include "app/app.h"
#include "base/product.h"
#include "commands/handlers.h"
#include "updater/updater.h"

namespace tf {

// Every failure of the check is a status, never an error of the command.
Answer cmd_check_update(App& app, const Json&) {
  std::string state = check_for_update(app);
  auto ready = update_ready_version(app);
  return Json{{"state", state},
              {"current", product::version},
              {"ready", ready ? Json(*ready) : Json(nullptr)}};
}

Answer cmd_install_update(App& app, const Json&) {
  if (Status s = install_update(app); !s) return fail(s.error());
  return Json(nullptr);
}

}  // namespace tf
