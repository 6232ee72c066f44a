#pragma once
// The platform layer's own failure texts that can reach a person (see base/texts.h): inside
// "Could not start the engine: {reason}", and on the terminal when the program's folders cannot
// be found. The system's texts (strerror, FormatMessage) are passed on as they are.

#include "base/texts.h"

namespace tf::platform {

// Windows: a child's arguments are handed over as UTF-16.
inline constexpr const char* kArgumentNotTextMessage = N_("An argument is not valid UTF-8 text.");
inline constexpr const char* kCommandLineRefusedMessage =
    N_("The command line cannot be passed to the program.");

// Linux: the folders are found from the home folder.
inline constexpr const char* kNoHomeMessage =
    N_("No home folder is known: HOME is not set and the user database names none for this "
       "user. Set HOME to an absolute folder.");
// {folder}: HOME's value, or the user database's entry.
inline constexpr const char* kHomeNotAbsoluteMessage =
    N_("The home folder \"{folder}\" is not an absolute path. Set HOME to an absolute folder.");

}  // namespace tf::platform
