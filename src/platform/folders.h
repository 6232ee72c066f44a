#pragma once
// The folders of the platform. Only paths are built here; nothing is created.

#include <filesystem>
#include <string>

namespace tf::platform {

// Base of the data folder: $XDG_CONFIG_HOME (when absolute), else $HOME/.config, else ".".
// The data folder is this + "/Tonefold".
std::filesystem::path config_base();
// Folder that holds the engine folder "Tonefold/engine": $XDG_DATA_HOME (when absolute), else
// $HOME/.local/share, else the data folder (giving <data folder>/Tonefold/engine).
std::filesystem::path engine_base();
// The default output folder: the user's Music folder (XDG user dirs), else $HOME/Music, then
// "/Tonefold"; "Music/Tonefold" when HOME is unset.
std::filesystem::path default_output_folder();
// Private folder for downloaded installers. Linux: $XDG_CACHE_HOME (when absolute) or
// $HOME/.cache, then "Tonefold/updates". Windows: the user's temporary folder (GetTempPath2W,
// else GetTempPathW), then "Tonefold\updates", so the folder the caller makes private for
// this user alone is ours and never the shared temporary folder itself. Created by the caller.
std::filesystem::path update_cache_dir();
// The name the downloaded installer of `version` is stored under in that folder:
// "Tonefold-setup-VERSION.exe" on Windows, "Tonefold-setup-VERSION.run" on Linux.
std::string installer_file_name(const std::string& version);

}  // namespace tf::platform
