#pragma once
// The command layer's texts that reach a person (see base/texts.h): answers the page shows.

#include "base/texts.h"

namespace tf {

inline constexpr const char* kNothingToConvertMessage = N_("Add a file first.");
// More files for a batch that no longer takes any (it ended, or waited too long for them).
inline constexpr const char* kBatchOverMessage =
    N_("This conversion has already ended. Start the files that are left again.");
inline constexpr const char* kRequestTooLong = N_("The request is too long.");
inline constexpr const char* kRequestTooDeep = N_("The request is nested too deeply.");

}  // namespace tf
