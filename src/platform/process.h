#pragma once
// Child processes: started from an options struct (program + argument vector, never a shell),
// owned by an RAII handle that always reaps, and a cancel flag that can wake a poll() loop.
//
// Every child gets /dev/null as standard input and inherits no descriptor besides 0, 1 and 2.
// Unless it is detached, a child is killed by the kernel when Tonefold ends or crashes: it is
// forked from one long-lived internal thread (a parent-death signal follows the thread that
// forked, not the process), and it asks for SIGKILL on that thread's death.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

namespace tf::platform {

// A one-way cancel signal that poll() can wait on. set() may be called from any thread, any
// number of times; is_set() never blocks. fd() makes (on first use) an eventfd (on Windows an
// event) that is signalled once set() has been called, so only flags that a wait loop waits
// on hold one.
class CancelFlag {
 public:
  CancelFlag() = default;
  ~CancelFlag();
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // -1 when no eventfd could be made; a poll loop then still sees the flag on its timer.
  int fd() const;

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;  // guards fd_
  mutable int fd_ = -1;
};

// Where a child's standard output and standard error go.
enum class Output {
  pipe,     // a pipe per stream; read them through Process::stdout_fd()/stderr_fd()
  inherit,  // Tonefold's own standard output and error
  discard,  // /dev/null
};

struct ProcessOptions {
  std::filesystem::path program;  // run as given: no search path, no shell
  std::vector<std::string> args;  // after the program name, passed one by one
  Output output = Output::pipe;
  // Long bulk work (a conversion): the child runs at a lower scheduling priority, so a batch
  // that fills every core still leaves the window and the rest of the desktop responsive.
  bool background = false;
};

// A started child. Moving transfers ownership. Destroying a handle whose child has not been
// waited for kills it (SIGKILL) and reaps it, so no child outlives its handle as a zombie.
// One handle is used by one thread at a time.
class Process {
 public:
  // Starts the child. Fails with the system's error text (strerror) when the program cannot
  // be executed (missing, not executable) or the pipes or fork fail.
  static Result<Process> start(const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  std::int64_t pid() const { return pid_; }
  // Read ends of the pipes (close-on-exec, blocking); -1 when not piped or already closed.
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  void close_stdout();
  void close_stderr();

  // Blocks until the child has exited and reaps it. The exit code, or 128 + signal number
  // when a signal ended it. Calling it again returns the same code.
  Result<int> wait();
  // SIGKILL, then reap. Safe to call when the child has already ended or been reaped.
  void kill();
  bool reaped() const { return pid_ <= 0; }

 private:
  Process() = default;
  void close_pipes();

  std::int64_t pid_ = -1;
  std::int64_t handle_ = -1;  // the child's process handle where the platform has one (Windows)
  int out_fd_ = -1;
  int err_fd_ = -1;
  int exit_code_ = -1;
};

// What a capture-mode run collected.
struct Captured {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The failure text of a capture-mode run that went past its time limit.
inline constexpr std::string_view kTimedOut = "timed out";

// Capture mode: starts the child with piped output, reads both streams to their end while it
// runs, then reaps it. Blocks the calling thread. With a cancel flag, a set flag kills the
// child at once and the run fails with "cancelled". With a time limit, a child still running
// (or whose streams are still open) when it has passed is killed and reaped, and the run fails
// with kTimedOut. Fails when the child cannot be started.
Result<Captured> run_capture(const ProcessOptions& options, const CancelFlag* cancel = nullptr,
                             std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Inherit mode for a helper that is only waited for (the archive unpacker): standard output
// and error as `output` says (inherit or discard), nothing captured. Returns the exit code.
Result<int> run_and_wait(const ProcessOptions& options);

// Starts a program that must outlive Tonefold (the updater's installer): its own session,
// reparented to init, no parent-death signal, standard streams on /dev/null. Returns once
// the program has been executed; fails with the system's error text when it cannot be.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The first executable regular file named `name` in the folders of the search path (PATH;
// a standard list when it is unset), as an absolute path. Empty entries are skipped; a
// relative entry counts from the current folder. nullopt when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The programs Tonefold runs besides its own helpers, as the platform names them.
// The engine's file name: "ffmpeg.exe" on Windows, "ffmpeg" on Linux. The search inside an
// unpacked archive compares names to it with ASCII letter case ignored.
std::string_view engine_file_name();
// The engine the system provides, taken when the engine folder holds none: on Linux the
// distribution's package, find_program("ffmpeg"); on Windows never (nullopt), the engine
// folder's own engine is the only one.
std::optional<std::filesystem::path> system_engine();
// The program that unpacks the engine archive ("-xf ARCHIVE -C DIR"): on Windows tar.exe in
// the system folder, else "tar" from the search path; on Linux bsdtar from the search path
// (GNU tar cannot read zip archives). The bare name when none is found, so that starting it
// fails with the system's own text.
std::filesystem::path archive_unpacker();

// How a pump over a child's output ended.
enum class PumpEnd {
  drained,    // both streams reached their end; the child is still to be waited for
  cancelled,  // the cancel flag was set: the child has been killed and reaped
  timed_out,  // the deadline passed: the child has been killed and reaped
};

// The one loop over a started child's piped streams: reads both until they end, handing each
// piece of standard output to `on_out` and each piece of standard error to `on_err`, so that
// neither pipe can fill up and stall the child. With a cancel flag, its descriptor is watched
// and the flag is also read at least every 400 ms. Blocks the calling thread.
using OutputPiece = std::function<void(std::string_view)>;
PumpEnd pump_output(Process& child, const OutputPiece& on_out, const OutputPiece& on_err,
                    const CancelFlag* cancel = nullptr,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// The same, keeping all of standard error in `err`.
PumpEnd pump_output(Process& child, const OutputPiece& on_out, std::string& err,
                    const CancelFlag* cancel = nullptr,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace tf::platform
