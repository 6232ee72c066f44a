#pragma once
// The folders of the platform. Only paths are built here; nothing is created.

#include <filesystem>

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
// Private folder for downloaded installers: $XDG_CACHE_HOME (when absolute) or $HOME/.cache,
// then "Tonefold/updates". Created with mode 0700 by the caller.
std::filesystem::path update_cache_dir();

}  // namespace tf::platform
