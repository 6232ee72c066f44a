#pragma once
// The platform layer's own failure texts that can reach a person (see base/texts.h), inside
// "Could not start the engine: {reason}". The system's texts (strerror, FormatMessage) are
// passed on as they are.

#include "base/texts.h"

namespace tf::platform {

// Windows: a child's arguments are handed over as UTF-16.
inline constexpr const char* kArgumentNotTextMessage = N_("An argument is not valid UTF-8 text.");
inline constexpr const char* kCommandLineRefusedMessage =
    N_("The command line cannot be passed to the program.");

}  // namespace tf::platform
