#pragma once
// The window's own texts (see base/texts.h): the file dialogs' titles and filters, and the
// bridge's answer the page may show. The page's texts are the page's.

#include "base/texts.h"

namespace tf::window {

inline constexpr const char* kAddFilesTitle = N_("Add videos or audio files");
inline constexpr const char* kAddFolderTitle = N_("Add a folder of videos");
inline constexpr const char* kOutputFolderTitle = N_("Save converted files to");
inline constexpr const char* kMediaFilterName = N_("Video & audio files");
inline constexpr const char* kAllFilesFilterName = N_("All files");
// A piece of a long answer asked for after the bridge let it go.
inline constexpr const char* kAnswerGoneMessage = N_("The answer is no longer held.");

}  // namespace tf::window
