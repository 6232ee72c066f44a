#pragma once
// The window's side of the Host interface: dialogs, desktop hand-offs and quitting.

#include "runtime/host.h"

namespace tf::window {

class MainWindow;

class WindowHost : public Host {
 public:
  // GTK thread only: the window that quit() closes.
  void attach(MainWindow* window) { window_ = window; }
  int exit_code() const { return exit_code_; }

  std::vector<std::string> pick_files(bool folder) override;
  std::optional<std::string> choose_folder(const std::string& start_folder) override;
  void open_path(const std::string& path, bool select, bool play) override;
  void open_url(const std::string& url) override;
  void quit(int exit_code) override;

 private:
  MainWindow* window_ = nullptr;  // GTK thread only
  int exit_code_ = 0;             // GTK thread only
};

}  // namespace tf::window
