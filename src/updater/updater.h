#pragma once
// The signed release manifest, the verified installer download and its installation.

#include <optional>
#include <string>

#include "base/result.h"

namespace tf {

struct App;

// The version waiting in the ready-update slot, if any.
std::optional<std::string> update_ready_version();
// One check with download; returns "ready", "latest" or "error". Blocks the calling thread.
std::string check_for_update(App& app);
// Starts the installer detached with "/S" and asks the host to quit with exit code 0.
Status install_update(App& app);

}  // namespace tf
