// Placeholder until the updater lands.
#include "updater/updater.h"

#include "app/app.h"

namespace tf {

std::optional<std::string> update_ready_version() { return std::nullopt; }
std::string check_for_update(App&) { return "error"; }
Status install_update(App&) { return fail("No update is ready."); }

}  // namespace tf
