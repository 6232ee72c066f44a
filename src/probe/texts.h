#pragma once
// The probe's texts that reach a person (see base/texts.h), shown in a file's row. The
// conversion shares the two that say the same about a file.

#include "base/texts.h"

namespace tf {

inline constexpr const char* kDamagedFileMessage =
    N_("This file can't be read (damaged or not a media file).");
inline constexpr const char* kNoSoundMessage = N_("This file has no sound to convert.");
inline constexpr const char* kProbeTooLongMessage = N_("Reading this file took too long.");
inline constexpr const char* kProbeFailedMessage = N_("Could not read this file.");
// A file that went since it was added (a remembered row read again, a conversion's source).
inline constexpr const char* kSourceGoneMessage = N_("The file is no longer there.");
// A file that this user may not read (the probe's and the conversion's).
inline constexpr const char* kUnreadableMessage = N_("Can't read this file (permission denied).");

}  // namespace tf
