#pragma once
// The folders of the platform. Only paths are built here; nothing is created.
//
// Linux: the home folder is $HOME when it is set and not empty, else this user's entry in the
// user database (as GLib finds it). A home folder that is not an absolute path is refused
// (an error that names it): every folder built on it would land under whatever folder the
// program happens to be started in. Windows keeps its own rules and never fails.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace tf::platform {

// Base of the data folder: $XDG_CONFIG_HOME (when absolute), else <home>/.config. Windows:
// %APPDATA%, else the roaming known folder, else ".". The data folder is this + "/Tonefold".
Result<std::filesystem::path> config_base();
// Folder that holds the engine folder "Tonefold/engine": $XDG_DATA_HOME (when absolute), else
// <home>/.local/share. Windows: %LOCALAPPDATA%, else the local known folder, else the data
// folder (giving <data folder>\Tonefold\engine).
Result<std::filesystem::path> engine_base();
// The default output folder: the user's Music folder (XDG user dirs), else <home>/Music, then
// "/Tonefold". Windows: the Music known folder, else %USERPROFILE%\Music, else "Music", then
// "\Tonefold".
Result<std::filesystem::path> default_output_folder();
// Private folder for downloaded installers. Linux: $XDG_CACHE_HOME (when absolute) or
// <home>/.cache, then "Tonefold/updates". Windows: the user's temporary folder (GetTempPath2W,
// else GetTempPathW), then "Tonefold\updates", so the folder the caller makes private for
// this user alone is ours and never the shared temporary folder itself. Created by the caller.
Result<std::filesystem::path> update_cache_dir();
// The name the downloaded installer of `version` is stored under in that folder:
// "Tonefold-setup-VERSION.exe" on Windows, "Tonefold-setup-VERSION.run" on Linux.
std::string installer_file_name(const std::string& version);

// The media reader program ("tonefold-reader") of this installation: on Linux the one beside
// the running program, else the one in the build tree's "reader" folder next to the running
// program's folder (a development build), else the installed one, "libexec/tonefold" beside
// the running program's "bin" (any prefix); nullopt when none of them is a regular file. On
// Windows always nullopt: that build has no reader.
std::optional<std::filesystem::path> reader_program();

}  // namespace tf::platform
