#pragma once
// What a headless front end offers the commands: nobody is there to answer a dialog, so it
// counts as cancelled; opening a file or an address goes to the user's programs.

#include "platform/desktop_open.h"
#include "platform/signals.h"
#include "runtime/host.h"

namespace tf::headless {

class QuietHost : public Host {
 public:
  std::vector<std::string> pick_files(bool) override { return {}; }
  std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
  void open_path(const std::string& path, bool select, bool play) override {
    platform::open_path(path, select, play);
  }
  void open_url(const std::string& url) override { platform::open_url(url); }
  [[noreturn]] void quit(int exit_code) override {
    // Our own lines are written unbuffered; stdio is flushed for anything else.
    platform::exit_now(exit_code);
  }
};

}  // namespace tf::headless
