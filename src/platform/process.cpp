// The parts of the process layer that only use its own interface, the same on every platform.
#include "platform/process.h"

#include <utility>

namespace tf::platform {

// --- Process: ownership -------------------------------------------------------------------

Process::Process(Process&& other) noexcept {
  *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    kill();
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Process::~Process() {
  close_pipes();
  kill();
}

// A File takes the descriptor over and closes it at once.
void Process::close_stdout() {
  File(std::exchange(out_fd_, -1));
}
void Process::close_stderr() {
  File(std::exchange(err_fd_, -1));
}

void Process::close_pipes() {
  close_stdout();
  close_stderr();
}

// --- Helpers ------------------------------------------------------------------------------

PumpEnd pump_output(Process& child, const OutputPiece& on_out, std::string& err,
                    const CancelFlag* cancel,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  return pump_output(
      child, on_out, [&err](std::string_view piece) { err.append(piece); }, cancel, deadline);
}

Result<Captured> run_capture(const ProcessOptions& options, const CancelFlag* cancel,
                             std::optional<std::chrono::milliseconds> time_limit) {
  ProcessOptions piped = options;
  piped.output = Output::pipe;
  Result<Process> started = Process::start(piped);
  if (!started) return fail(started.error());
  Process& p = *started;
  Captured c;
  const auto deadline =
      time_limit ? std::optional(std::chrono::steady_clock::now() + *time_limit) : std::nullopt;
  switch (pump_output(
      p, [&c](std::string_view piece) { c.out.append(piece); }, c.err, cancel, deadline)) {
    case PumpEnd::cancelled:
      return fail("cancelled");
    case PumpEnd::timed_out:
      return fail(std::string(kTimedOut));
    case PumpEnd::drained:
      break;
  }
  Result<int> code = p.wait();
  if (!code) return fail(code.error());
  c.exit_code = *code;
  return c;
}

Result<int> run_and_wait(const ProcessOptions& options) {
  ProcessOptions o = options;
  if (o.output == Output::pipe) o.output = Output::discard;
  Result<Process> started = Process::start(o);
  if (!started) return fail(started.error());
  return started->wait();
}

}  // namespace tf::platform
