#pragma once
// The command layer's texts that reach a person (see base/texts.h): answers the page shows.

#include "base/texts.h"

namespace tf {

inline constexpr const char* kNothingToConvertMessage = N_("Add a file first.");
inline constexpr const char* kRequestTooLong = N_("The request is too long.");
inline constexpr const char* kRequestTooDeep = N_("The request is nested too deeply.");

}  // namespace tf
