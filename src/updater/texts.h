#pragma once
// The updater's texts that reach a person (see base/texts.h).

#include "base/texts.h"

namespace tf {

// install_update with no verified installer waiting (also in builds without the self-updater).
inline constexpr const char* kNoUpdateReady = N_("No update is ready.");

}  // namespace tf
