#pragma once
// Downloading and installing the engine.

#include "base/result.h"

namespace tf {

struct App;

inline constexpr const char* kEngineDownloadFailed =
    "Could not download the converter engine. Check your internet connection and try again.";

// Makes the engine present, reporting through "engine" events; runs are kept apart by a
// process-wide lock. Blocks the calling (background) thread for the whole run.
Status ensure_engine(App& app);

}  // namespace tf
