#pragma once
// The window's own texts (see base/texts.h): the title, the file dialogs' titles and filters,
// the bridge's answer the page may show, and what the program says on the terminal (the help,
// command-line mistakes, a missing display). The page's texts are the page's.

#include "base/texts.h"

namespace tf::window {

// {app}: the product's name, {version}: its version. Who makes it is part of the sentence, so
// that the whole title is in one language.
inline constexpr const char* kWindowTitle = N_("{app} {version} — by the Tonefold developers");
inline constexpr const char* kAddFilesTitle = N_("Add videos or audio files");
inline constexpr const char* kAddFolderTitle = N_("Add a folder of videos");
inline constexpr const char* kOutputFolderTitle = N_("Save converted files to");
inline constexpr const char* kMediaFilterName = N_("Video & audio files");
inline constexpr const char* kAllFilesFilterName = N_("All files");
// A piece of a long answer asked for after the bridge let it go.
inline constexpr const char* kAnswerGoneMessage = N_("The answer is no longer held.");

// On the terminal. Mistakes and failures follow the program's name ("tonefold: "), as terminal
// tools print them; the name is the command's, not a text.
// {app}: the product's name. The command, its options, the option words and the key names stay
// as they are.
inline constexpr const char* kHelpText =
    N_("Usage: tonefold [OPTION…] [FILE_OR_FOLDER…]\n"
       "\n"
       "{app} turns video and audio files into audio files. The files and folders given\n"
       "are added to the queue; when {app} is already open, they go to its window.\n"
       "\n"
       "Options:\n"
       "  -h, --help     show this help and exit\n"
       "      --version  show the version and exit\n"
       "      --         take every later argument as a file or folder\n"
       "\n"
       "Keys in the window:\n"
       "  Ctrl+O           add files\n"
       "  Ctrl+Shift+O     add a folder\n"
       "  Ctrl+Enter       convert the files in the queue, or stop them while they convert\n"
       "  Ctrl+1, 2, 3     show Convert, History or Settings\n"
       "  Tab, Shift+Tab   move between the controls; Space or Enter presses one\n"
       "  Escape           close the format picker\n");
// {option}: the argument as it was given.
inline constexpr const char* kUnknownOptionMessage = N_("unknown option '{option}'");
inline constexpr const char* kEmptyArgumentMessage =
    N_("an empty argument names no file or folder.");
// The line after a command-line mistake.
inline constexpr const char* kTryHelpMessage = N_("Try 'tonefold --help' for the options.");
inline constexpr const char* kNoDisplayMessage =
    N_("the window cannot open because no display is set (DISPLAY is empty or not set).");
// {display}: the display variable's value.
inline constexpr const char* kDisplayUnreachableMessage =
    N_("the window cannot open because the display \"{display}\" cannot be reached.");
// {reason}: GLib's own text.
inline constexpr const char* kAppNotRunMessage = N_("error while running the app: {reason}");

}  // namespace tf::window
