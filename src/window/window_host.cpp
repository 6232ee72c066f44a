/*
 * Hands the core's dialog and desktop requests straight to their helpers, while quit() goes
 * through dispatch() because the window and the exit code belong to the GTK thread.
 */
#include "window/window_host.h"

#include "platform/desktop_open.h"
#include "window/dialogs.h"
#include "window/dispatch.h"
#include "window/main_window.h"

namespace tf::window {

std::vector<std::string> WindowHost::pick_files(bool folder) {
  return run_pick_files(folder);
}

std::optional<std::string> WindowHost::choose_folder(const std::string& start_folder) {
  return run_choose_folder(start_folder);
}

void WindowHost::open_path(const std::string& path, bool select, bool play) {
  platform::open_path(path, select, play);
}

void WindowHost::open_url(const std::string& url) {
  platform::open_url(url);
}

void WindowHost::quit(int exit_code) {
  dispatch([this, exit_code] {
    // Set before the close, and kept even when no window is attached.
    exit_code_ = exit_code;
    if (window_) window_->close();
  });
}

}  // namespace tf::window
