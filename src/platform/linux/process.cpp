#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace tf::platform {

namespace {

std::string error_text(int err) {
  return std::strerror(err);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct PipePair {
  File read, write;
  bool open() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    read = File(p[0]);
    write = File(p[1]);
    return true;
  }
};

int wait_status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Everything the child needs, prepared before the fork: the child makes only system calls.
struct ChildPlan {
  const char* program;
  std::vector<char*> argv;
  int stdin_fd;
  int stdout_fd;  // -1 keeps Tonefold's own
  int stderr_fd;
  int report_fd;  // write end of the exec-failure pipe
  pid_t parent;   // 0 for a detached child
  bool background = false;
};

// How much a background child's nice value is raised above Tonefold's own.
constexpr int kBackgroundNice = 10;

void put_on(int from, int to) {
  if (from < 0) return;
  if (from == to)
    ::fcntl(to, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
  else
    ::dup2(from, to);
}

[[noreturn]] void exec_child(const ChildPlan& plan) {
  if (plan.parent != 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The forking thread may have died between fork and prctl: then no signal would come.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  // Every signal is blocked while the child still shares Tonefold's memory (see fork_child):
  // the handlers go back to their defaults before any signal can reach the child. Ignored
  // signals would stay ignored across exec (a library may have ignored SIGPIPE).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.background) (void)::nice(kBackgroundNice);  // failing to lower it is harmless

  put_on(plan.stdin_fd, 0);
  put_on(plan.stdout_fd, 1);
  put_on(plan.stderr_fd, 2);
  // Our own descriptors are all close-on-exec; this also covers any a library opened without.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

  ::execv(plan.program, plan.argv.data());
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(plan.report_fd, &err, sizeof err);
  ::_exit(127);
}

// Children are forked on one thread that lives as long as the process, so their parent-death
// signal fires only when Tonefold itself ends (not when the thread of a finished task exits).
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner();  // never destroyed: the thread runs until exit
    return *s;
  }

  pid_t fork_child(const ChildPlan& plan) {
    std::packaged_task<pid_t()> task([&] {
      // vfork: the child borrows Tonefold's memory until it executes its program, so starting
      // an engine costs the same whatever Tonefold holds (a fork copies the page tables of the
      // whole process, and every page written afterwards, on every thread: in a long batch
      // that was most of Tonefold's own processor time). The child only makes system calls on
      // the plan prepared beforehand, with every signal blocked until its handlers are reset.
      sigset_t all, before;
      ::sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &before);
      pid_t pid = ::vfork();
      if (pid == 0) exec_child(plan);
      const int err = errno;
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      return pid < 0 ? -err : pid;
    });
    std::future<pid_t> result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::packaged_task<pid_t()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<pid_t()>> queue_;
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads the exec-failure pipe to its end: 0 when the child executed its program.
int exec_error(int report_read_fd) {
  int err = 0;
  for (;;) {
    ssize_t n = ::read(report_read_fd, &err, sizeof err);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
  }
}

pid_t reap(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

// --- CancelFlag ---------------------------------------------------------------------------

CancelFlag::~CancelFlag() {
  close_fd(fd_);
}

void CancelFlag::set() {
  set_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

int CancelFlag::fd() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) fd_ = ::eventfd(is_set() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_;
}

// --- Process ------------------------------------------------------------------------------

Result<Process> Process::start(const ProcessOptions& options) {
  const std::string program = options.program.string();
  std::vector<char*> argv = make_argv(program, options.args);

  File null_in;
  PipePair in, out, err, report;
  if (options.pipe_stdin ? !in.open()
                         : !(null_in = File(::open("/dev/null", O_RDONLY | O_CLOEXEC))).is_open())
    return fail(error_text(errno));
  File null_out;
  if (!report.open()) return fail(error_text(errno));
  switch (options.output) {
    case Output::pipe:
      if (!out.open() || !err.open()) return fail(error_text(errno));
      break;
    case Output::discard:
      null_out = File(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (!null_out.is_open()) return fail(error_text(errno));
      break;
    case Output::inherit:
      break;
  }
  ChildPlan plan{program.c_str(),
                 std::move(argv),
                 options.pipe_stdin ? in.read.fd() : null_in.fd(),
                 options.output == Output::pipe ? out.write.fd() : null_out.fd(),
                 options.output == Output::pipe ? err.write.fd() : null_out.fd(),
                 report.write.fd(),
                 ::getpid(),
                 options.background};

  pid_t pid = -1;
  try {
    pid = Spawner::get().fork_child(plan);
  } catch (const std::system_error& e) {
    return fail(e.code().message());  // no thread for the spawner (a process or thread limit)
  }
  if (pid < 0) return fail(error_text(-pid));
  // Our copies of the child's ends must go, or the reads below would never see end of file.
  in.read.close();
  out.write.close();
  err.write.close();
  report.write.close();
  if (int e = exec_error(report.read.fd()); e != 0) {
    int status = 0;
    reap(pid, &status);
    return fail(error_text(e));
  }
  Process p;
  p.pid_ = pid;
  p.out_fd_ = out.read.release();
  p.err_fd_ = err.read.release();
  p.in_fd_ = in.write.release();
  return p;
}

Result<int> Process::wait() {
  if (pid_ <= 0) {
    if (exit_code_ >= 0) return exit_code_;
    return fail("No child process to wait for");
  }
  int status = 0;
  if (reap(static_cast<pid_t>(pid_), &status) < 0) {
    int e = errno;
    pid_ = -1;
    return fail(error_text(e));
  }
  pid_ = -1;
  exit_code_ = wait_status_code(status);
  return exit_code_;
}

bool Process::ended_by(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0) return true;
  const auto pid = static_cast<pid_t>(pid_);
  // A pidfd becomes readable when the child ends; the child is not reaped yet, so its pid
  // still names it. Without one (no descriptor left), the child is looked at every 20 ms.
  File pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing to wait for: wait() says why
    }
    if (info.si_pid == pid) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    pollfd pfd{pidfd.fd(), POLLIN, 0};
    ::poll(&pfd, pidfd.is_open() ? 1 : 0,
           static_cast<int>(std::min<long long>(left, pidfd.is_open() ? 1 << 30 : 20)));
  }
}

void Process::kill() {
  if (pid_ <= 0) return;
  // The child is not reaped yet, so its pid cannot have been reused by another process.
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  int status = 0;
  if (reap(static_cast<pid_t>(pid_), &status) >= 0) exit_code_ = wait_status_code(status);
  pid_ = -1;
}

// --- Helpers ------------------------------------------------------------------------------

PumpEnd pump_output(Process& p, const OutputSink& on_out, const OutputSink& on_err,
                    const CancelFlag* cancel,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTickMs = 400;  // the cancel flag is read at least this often
  const int cancel_fd = cancel ? cancel->fd() : -1;
  std::string chunk;
  while (p.stdout_fd() >= 0 || p.stderr_fd() >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    int out_at = -1, err_at = -1;
    if (p.stdout_fd() >= 0) out_at = static_cast<int>(n), fds[n++] = {p.stdout_fd(), POLLIN, 0};
    if (p.stderr_fd() >= 0) err_at = static_cast<int>(n), fds[n++] = {p.stderr_fd(), POLLIN, 0};
    if (cancel_fd >= 0) fds[n++] = {cancel_fd, POLLIN, 0};
    int wait_ms = cancel ? kTickMs : -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        p.kill();
        return PumpEnd::timed_out;
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(std::min<long long>(left, 1 << 30))
                            : static_cast<int>(std::min<long long>(left, wait_ms));
    }
    int r = ::poll(fds, n, wait_ms);
    if (r < 0 && errno != EINTR) break;
    if (cancel && cancel->is_set()) {
      p.kill();
      return PumpEnd::cancelled;
    }
    if (r <= 0) continue;
    bool wanted = true;
    if (out_at >= 0 && fds[out_at].revents) {
      chunk.clear();
      if (!read_some(p.stdout_fd(), chunk))
        p.close_stdout();
      else if (!chunk.empty())
        wanted = on_out(chunk);
    }
    if (wanted && err_at >= 0 && fds[err_at].revents) {
      chunk.clear();
      if (!read_some(p.stderr_fd(), chunk))
        p.close_stderr();
      else if (!chunk.empty())
        wanted = on_err(chunk);
    }
    if (!wanted) {
      p.kill();
      return PumpEnd::stopped;
    }
  }
  return PumpEnd::drained;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::string prog = program.string();
  File null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  File null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null_in.is_open() || !null_out.is_open()) return fail(error_text(errno));
  PipePair report;
  if (!report.open()) return fail(error_text(errno));
  ChildPlan plan{prog.c_str(),
                 make_argv(prog, args),
                 null_in.fd(),
                 null_out.fd(),
                 null_out.fd(),
                 report.write.fd(),
                 0};

  pid_t middle = ::fork();
  if (middle < 0) return fail(error_text(errno));
  if (middle == 0) {
    // The middle child starts a new session and exits at once, so the program is adopted by
    // init (or the session's subreaper) and is nobody's zombie.
    ::setsid();
    pid_t grandchild = ::_Fork();  // async-signal-safe, unlike fork() after fork()
    if (grandchild == 0) exec_child(plan);
    if (grandchild < 0) {
      int err = errno;
      [[maybe_unused]] ssize_t n = ::write(plan.report_fd, &err, sizeof err);
    }
    ::_exit(0);
  }
  report.write.close();
  int status = 0;
  reap(middle, &status);
  if (int e = exec_error(report.read.fd()); e != 0) return fail(error_text(e));
  return {};
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::error_code ec;
    std::filesystem::path candidate =
        std::filesystem::absolute(std::filesystem::path(dir) / name, ec);
    if (ec) continue;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::string_view engine_file_name() {
  return "ffmpeg";
}

std::optional<std::filesystem::path> system_engine() {
  return find_program("ffmpeg");
}

std::filesystem::path archive_unpacker() {
  return find_program("bsdtar").value_or("bsdtar");
}

}  // namespace tf::platform
