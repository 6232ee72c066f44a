#pragma once
// What a front end (the window or the headless host) offers to the commands.

#include <optional>
#include <string>
#include <vector>

namespace tf {

class Host {
 public:
  virtual ~Host() = default;

  // File dialogs. Called on a background thread; they may block it until the user answers.
  // A dialog that cannot be shown counts as cancelled (empty list / nullopt).
  virtual std::vector<std::string> pick_files(bool folder) = 0;
  virtual std::optional<std::string> choose_folder(const std::string& start_folder) = 0;

  // Desktop hand-offs. Called from the thread of an immediate command; never fail.
  virtual void open_path(const std::string& path, bool select, bool play) = 0;
  virtual void open_url(const std::string& url) = 0;

  // Ends the application with this exit code (install_update). May return before the end.
  virtual void quit(int exit_code) = 0;
};

}  // namespace tf
