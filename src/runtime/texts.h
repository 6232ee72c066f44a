#pragma once
// The task runner's text that reaches a person (see base/texts.h).

#include "base/texts.h"

namespace tf {

// The answer to a request whose task could not be started.
inline constexpr const char* kNoTaskMessage =
    N_("The system could not start another task; try again in a moment.");

}  // namespace tf
