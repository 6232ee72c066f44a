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
#include <cstddef>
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
  // A pipe to the child's standard input (a helper that takes requests), else /dev/null. Linux
  // only: on Windows a start that asks for it fails.
  bool pipe_stdin = false;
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
  // Write end of the standard input pipe (close-on-exec, blocking) with `pipe_stdin`, else -1.
  // Closing it is the child's end of input.
  int stdin_fd() const { return in_fd_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // Blocks until the child has exited and reaps it. The exit code, or 128 + signal number
  // when a signal ended it. Calling it again returns the same code.
  Result<int> wait();
  // Waits until the child has ended or `deadline` has passed, whichever comes first, without
  // reaping it: true when it has ended (wait() then returns at once) or is already reaped,
  // false when it still runs at the deadline.
  bool ended_by(std::chrono::steady_clock::time_point deadline);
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
  int in_fd_ = -1;
  int exit_code_ = -1;
};

// What a capture-mode run collected.
struct Captured {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The failure texts of a capture-mode run that went past its time limit, and of one whose
// child printed more than kCaptureLimit on a stream.
inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kOutputTooLong = "output too long";

// The most a capture-mode run keeps of each stream. What is captured is parsed whole (a probe
// report, the encoder list: tens of KiB from a real engine), so a child that prints more is
// not cut short but stopped: a flood (an engine printing without end, a file that yields a
// warning per packet) costs at most this much memory and ends the run with kOutputTooLong.
inline constexpr std::size_t kCaptureLimit = std::size_t{4} << 20;

// Capture mode: starts the child with piped output, reads both streams to their end while it
// runs, then reaps it. Blocks the calling thread. With a cancel flag, a set flag kills the
// child at once and the run fails with "cancelled". With a time limit, a child still running
// (also one that has closed its streams) or whose streams are still open when it has passed
// is killed and reaped, and the run fails with kTimedOut. A child that prints more than
// kCaptureLimit on either stream is killed and reaped as soon as it does, and the run fails with
// kOutputTooLong. Fails when the child cannot be started.
Result<Captured> run_capture(const ProcessOptions& options, const CancelFlag* cancel = nullptr,
                             std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Inherit mode for a helper that is only waited for (the archive unpacker): standard output
// and error as `output` says (inherit or discard), nothing captured. Returns the exit code.
// With a time limit, a child still running when it has passed is killed and reaped, and the
// run fails with kTimedOut.
Result<int> run_and_wait(const ProcessOptions& options,
                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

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
  stopped,    // a sink wanted no more: the child has been killed and reaped
};

// Takes one piece of a child's stream, as it arrives. Returns false when the caller wants no
// more of the child's output (the pump then ends the child).
using OutputSink = std::function<bool(std::string_view)>;

// The one loop over a started child's piped streams: reads both until they end, handing each
// piece of standard output to `on_out` and of standard error to `on_err`, so that neither pipe
// can fill up and stall the child. The loop itself keeps nothing beyond one read's buffer: a
// sink keeps what its caller needs, within a bound (a child prints as much as it likes; see
// KeptOutput). With a cancel flag, its descriptor is watched and the flag is also read at least
// every 400 ms. Blocks the calling thread.
PumpEnd pump_output(Process& child, const OutputSink& on_out, const OutputSink& on_err,
                    const CancelFlag* cancel = nullptr,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// A stream's text kept within a fixed size however long the child prints: its first `head`
// bytes and its last `tail` bytes (a ring). What falls between is dropped. For output that is
// only searched for known messages (a conversion's error stream, read for its first lines and
// its last), so an engine that warns once per packet for hours costs head + tail bytes.
class KeptOutput {
 public:
  KeptOutput(std::size_t head, std::size_t tail);

  void append(std::string_view piece);
  // Whether bytes were dropped between the head and the tail.
  bool cut() const { return cut_; }
  // The head, then the tail in order; when bytes were dropped, a line break between the two,
  // so that the head's last line and the tail's first (each maybe partial) are never read as
  // one line.
  std::string text() const;

 private:
  std::size_t head_size_;
  std::size_t tail_size_;
  std::string head_;
  std::string tail_;        // at most tail_size_ bytes; once full, a ring
  std::size_t oldest_ = 0;  // where the ring's oldest byte is, once full
  bool cut_ = false;
};

}  // namespace tf::platform
