#pragma once
// The engine installation's texts that reach a person (see base/texts.h): the `install_engine`
// answer, and the reason an attempt failed, which the engine overlay shows from the "engine"
// event.

#include "base/texts.h"

namespace tf {

inline constexpr const char* kEngineDownloadFailed =
    N_("Could not download the converter engine. Check your internet connection and try again.");
// {status}: the number; {phrase}: its standard phrase.
inline constexpr const char* kEngineServerAnswered = N_("HTTP {status} {phrase}");
inline constexpr const char* kEngineDownloadCutMessage = N_("The download was cut off.");
inline constexpr const char* kEngineUnpackFailedMessage = N_("Could not unpack the engine.");
// {program}: the engine's file name.
inline constexpr const char* kEngineNotInDownload = N_("{program} was not in the download");
inline constexpr const char* kEngineDoesNotRunMessage = N_("The engine does not run on this PC.");

}  // namespace tf
