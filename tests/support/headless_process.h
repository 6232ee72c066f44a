#pragma once
// Drives a real tonefold-headless child process for integration tests: JSON lines in, JSON
// lines out, every wait bounded, and the child always ended and reaped by the destructor.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tf::test {

using namespace std::chrono_literals;

// The path of the built tonefold-headless.
std::filesystem::path headless_binary();

// A clean environment for the child: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME
// inside `root` (folders not created), PATH and LANG from this process, LC_MESSAGES=C (the
// tests read the English texts), nothing else. No TFD_ variable leaks in from the caller's
// environment; add the ones a test needs.
std::map<std::string, std::string> headless_env(const std::filesystem::path& root);

// The `ok` value of a command's answer. A missing answer (the host died or was late) or an
// error answer fails the test, so no check on the value can pass by reading a null.
Json ok(const Json& answer);

class HeadlessProcess {
 public:
  // Starts the child with exactly `env` as its environment.
  explicit HeadlessProcess(const std::map<std::string, std::string>& env);
  // The same with another build of the host (the testbed's, tests/testbed), started in the
  // folder `cwd` and with its standard error going to the file `stderr_file` (created), each
  // when not empty (else this process's), with `args` after the program's name.
  HeadlessProcess(const std::map<std::string, std::string>& env,
                  const std::filesystem::path& binary, const std::filesystem::path& cwd = {},
                  const std::filesystem::path& stderr_file = {},
                  const std::vector<std::string>& args = {});
  // Closes the input, gives the child a moment to end, then SIGKILLs it; always reaps.
  ~HeadlessProcess();
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Writes one line (a newline is added).
  void send_line(const std::string& line);
  // Sends {"id":N,"cmd":cmd,"args":args} with a fresh id and waits for its answer line
  // ({"id":N,"ok":...} or {"id":N,"err":...}); events read meanwhile are kept for events().
  // Returns a null Json when no answer came in time.
  Json call(const std::string& cmd, const Json& args = Json::object(),
            std::chrono::milliseconds timeout = 30s);
  // The next output line that is not an event, parsed; nullopt on time-out or end of output.
  std::optional<Json> next_answer(std::chrono::milliseconds timeout = 30s);
  // Waits for an event payload matching `pred` (also among those already read).
  std::optional<Json> wait_event(const std::function<bool(const Json&)>& pred,
                                 std::chrono::milliseconds timeout = 30s);
  // Every event payload read so far, in arrival order.
  const std::vector<Json>& events() const { return events_; }
  // Every raw output line read so far.
  const std::vector<std::string>& lines() const { return lines_; }

  // Ends the child's input (end of file on its stdin).
  void close_input();
  // Closes the input and waits for the exit; the exit code, or nullopt on time-out (the
  // child is then still running and the destructor kills it) or death by a signal.
  std::optional<int> finish(std::chrono::milliseconds timeout = 30s);

  pid_t pid() const { return pid_; }

 private:
  // Reads one line of output; false on time-out or end of output.
  bool read_line(std::string& line, std::chrono::steady_clock::time_point deadline);
  // Reads one line and files it as an event or an answer; false on time-out or end of output.
  bool read_one(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<Json> events_;
  std::vector<std::string> lines_;
  std::vector<Json> pending_answers_;
  long long next_id_ = 1;
  std::optional<int> status_;
};

}  // namespace tf::test
