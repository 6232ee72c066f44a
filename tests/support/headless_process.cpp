/*
 * Runs a host process over two pipes and sorts what it prints. read_line cuts lines out of
 * buffer_, and read_one files each as an event in events_ or as anything else in pending_answers_.
 * call, next_answer and wait_event look through what is already stored before they read more,
 * until their deadline passes. No thread reads in the background, so the stores grow only while
 * one of these waits or finish runs. A status_ that is set means the child has been reaped and its
 * pid must not be used again.
 */
#include "support/headless_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tf::test {

namespace {

using Clock = std::chrono::steady_clock;

// A negative time-out would make poll wait without limit, so a deadline already past becomes 0,
// which still picks up output that is ready.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Json ok(const Json& answer) {
  // EXPECT_TRUE marks the test as failed but lets it go on, so the return below must cope with a
  // non-object, on which value() would throw.
  EXPECT_TRUE(answer.is_object() && answer.contains("ok"))
      << "no ok answer: "
      << (answer.is_null() ? "nothing (the host died or was late)" : answer.dump());
  return answer.is_object() ? answer.value("ok", Json()) : Json();
}

std::filesystem::path headless_binary() {
  return std::filesystem::path(TONEFOLD_BINARY_DIR) / "src" / "headless" / "tonefold-headless";
}

std::map<std::string, std::string> headless_env(const std::filesystem::path& root) {
  std::map<std::string, std::string> env = {
      {"HOME", (root / "home").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
  };
  for (const char* name :
       {"PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // A variable that is unset here stays absent in the child instead of becoming an empty one.
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  // The tests read the program's English texts, whatever language the one running them uses.
  env["LC_MESSAGES"] = "C";
  return env;
}

HeadlessProcess::HeadlessProcess(const std::map<std::string, std::string>& env)
    : HeadlessProcess(env, headless_binary()) {}

HeadlessProcess::HeadlessProcess(const std::map<std::string, std::string>& env,
                                 const std::filesystem::path& binary,
                                 const std::filesystem::path& cwd,
                                 const std::filesystem::path& stderr_file,
                                 const std::vector<std::string>& args) {
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 copies lose the flag
  // and survive. A child that inherited the write end of its own stdin would never see end of
  // file.
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // File actions run in the order they were added, so a relative `stderr_file` is resolved in this
  // process's folder, before the change to `cwd`.
  if (!stderr_file.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because a growing vector moves its strings
  // and would leave earlier pointers dangling. The arguments below follow the same order.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = binary.string();
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv = {exe.data()};
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  // After the spawn this process drops the child's pipe ends. If it kept from_child[1], reading
  // would never report end of output after the child's exit.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + exe);
  }
  // A child that died must not take the test down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

HeadlessProcess::~HeadlessProcess() {
  close_input();
  // When finish has already reaped the child, the pid may belong to another process, so neither
  // waitpid nor kill may run on it.
  if (pid_ > 0 && !status_) {
    auto deadline = Clock::now() + 2s;
    int status;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // SIGKILL cannot be caught or ignored, so the wait without WNOHANG ends and leaves no zombie.
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

// A write may take only part of the line, so the loop goes on from where it stopped. A write
// error, such as EPIPE from a dead child, returns silently and shows up later as a missing answer.
void HeadlessProcess::send_line(const std::string& line) {
  std::string whole = line + "\n";
  const char* p = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    ssize_t n = ::write(in_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void HeadlessProcess::close_input() {
  if (in_ >= 0) {
    ::close(in_);
    // The -1 makes a second call harmless: finish closes the input, and the destructor does so
    // again.
    in_ = -1;
  }
}

bool HeadlessProcess::read_line(std::string& line, Clock::time_point deadline) {
  for (;;) {
    // Buffered text is served before the deadline is looked at. One read may bring several lines
    // or a part of one: after "a\nb" the caller gets "a", and "b" waits in buffer_ for its
    // newline.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      lines_.push_back(line);
      return true;
    }
    if (out_ < 0) return false;
    pollfd pfd{out_, POLLIN, 0};
    int r = ::poll(&pfd, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool HeadlessProcess::read_one(Clock::time_point deadline) {
  std::string line;
  if (!read_line(line, deadline)) return false;
  // With exceptions off, text that is not JSON parses to a discarded value, which is no object and
  // so is filed among the answers.
  Json j = Json::parse(line, nullptr, false);
  if (j.is_object() && j.contains("event"))
    events_.push_back(j.value("payload", Json()));
  else
    pending_answers_.push_back(std::move(j));
  return true;
}

Json HeadlessProcess::call(const std::string& cmd, const Json& args,
                           std::chrono::milliseconds timeout) {
  long long id = next_id_++;
  send_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  auto deadline = Clock::now() + timeout;
  do {
    // Answers with other ids stay in pending_answers_, so they may arrive in any order and
    // next_answer can still return them.
    for (auto it = pending_answers_.begin(); it != pending_answers_.end(); ++it) {
      if (it->is_object() && it->value("id", Json()) == Json(id)) {
        Json found = std::move(*it);
        pending_answers_.erase(it);
        return found;
      }
    }
  } while (read_one(deadline));
  return Json();
}

std::optional<Json> HeadlessProcess::next_answer(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  do {
    if (!pending_answers_.empty()) {
      Json first = std::move(pending_answers_.front());
      pending_answers_.erase(pending_answers_.begin());
      return first;
    }
  } while (read_one(deadline));
  return std::nullopt;
}

std::optional<Json> HeadlessProcess::wait_event(const std::function<bool(const Json&)>& pred,
                                                std::chrono::milliseconds timeout) {
  // An index stays valid when read_one makes events_ grow, and it spares testing an event twice
  // within one call. Events are not removed, so a later call starts from the first one again.
  std::size_t checked = 0;
  auto deadline = Clock::now() + timeout;
  do {
    for (; checked < events_.size(); ++checked)
      if (pred(events_[checked])) return events_[checked];
  } while (read_one(deadline));
  return std::nullopt;
}

std::optional<int> HeadlessProcess::finish(std::chrono::milliseconds timeout) {
  close_input();
  auto deadline = Clock::now() + timeout;
  // Keep reading so that a child blocked on a full pipe can still end.
  while (!status_ && Clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    // Slices of at most 20 ms let waitpid be asked again soon. At end of output read_one returns
    // at once, and the sleep keeps the loop from spinning.
    if (!read_one(std::min(deadline, Clock::now() + 20ms)))
      std::this_thread::sleep_for(5ms);  // end of output seen; the exit follows shortly
  }
  if (!status_) return std::nullopt;
  // Whatever the child wrote before it ended is still in the pipe.
  while (read_one(Clock::now())) {
  }
  if (!WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

}  // namespace tf::test
