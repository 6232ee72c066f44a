#pragma once
// The file and folder dialogs of pick_files and choose_folder (GtkFileChooserNative, which
// uses the desktop portal where there is one).

#include <optional>
#include <string>
#include <vector>

namespace tf::window {

// Called on a background thread: the dialog is shown on the GTK thread (without an owner
// window) and the calling thread waits until the user answers. Cancel gives an empty list /
// nullopt. Paths are UTF-8 text; bytes that are not become U+FFFD.
std::vector<std::string> run_pick_files(bool folder);
std::optional<std::string> run_choose_folder(const std::string& start_folder);

}  // namespace tf::window
