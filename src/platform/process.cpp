// The parts of the process layer that only use its own interface, the same on every platform.
#include "platform/process.h"

#include <algorithm>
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
    in_fd_ = std::exchange(other.in_fd_, -1);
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
void Process::close_stdin() {
  File(std::exchange(in_fd_, -1));
}

void Process::close_pipes() {
  close_stdin();
  close_stdout();
  close_stderr();
}

// --- Helpers ------------------------------------------------------------------------------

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
  auto into = [](std::string& kept) {
    return [&kept](std::string_view piece) {
      if (piece.size() > kCaptureLimit - kept.size()) return false;
      kept.append(piece);
      return true;
    };
  };
  switch (pump_output(p, into(c.out), into(c.err), cancel, deadline)) {
    case PumpEnd::cancelled:
      return fail("cancelled");
    case PumpEnd::timed_out:
      return fail(std::string(kTimedOut));
    case PumpEnd::stopped:
      return fail(std::string(kOutputTooLong));
    case PumpEnd::drained:
      break;
  }
  // Both streams have ended, but the child may still run (it closed them, or handed them to
  // /dev/null): the limit holds for its end too.
  if (deadline && !p.ended_by(*deadline)) {
    p.kill();
    return fail(std::string(kTimedOut));
  }
  Result<int> code = p.wait();
  if (!code) return fail(code.error());
  c.exit_code = *code;
  return c;
}

Result<int> run_and_wait(const ProcessOptions& options,
                         std::optional<std::chrono::milliseconds> time_limit) {
  ProcessOptions o = options;
  if (o.output == Output::pipe) o.output = Output::discard;
  Result<Process> started = Process::start(o);
  if (!started) return fail(started.error());
  if (time_limit && !started->ended_by(std::chrono::steady_clock::now() + *time_limit)) {
    started->kill();
    return fail(std::string(kTimedOut));
  }
  return started->wait();
}

// --- KeptOutput ---------------------------------------------------------------------------

KeptOutput::KeptOutput(std::size_t head, std::size_t tail) : head_size_(head), tail_size_(tail) {}

void KeptOutput::append(std::string_view piece) {
  const std::size_t to_head = std::min(piece.size(), head_size_ - head_.size());
  head_.append(piece.substr(0, to_head));
  piece.remove_prefix(to_head);
  if (piece.empty()) return;
  if (piece.size() >= tail_size_) {  // the piece alone fills the ring: only its end stays
    cut_ = cut_ || !tail_.empty() || piece.size() > tail_size_;
    tail_.assign(piece.substr(piece.size() - tail_size_));
    oldest_ = 0;
    return;
  }
  const std::size_t to_fill = std::min(piece.size(), tail_size_ - tail_.size());
  tail_.append(piece.substr(0, to_fill));
  piece.remove_prefix(to_fill);
  // The ring is full: the rest takes the place of the oldest bytes, wrapping around.
  while (!piece.empty()) {
    cut_ = true;
    const std::size_t n = std::min(piece.size(), tail_size_ - oldest_);
    tail_.replace(oldest_, n, piece.substr(0, n));
    piece.remove_prefix(n);
    oldest_ = (oldest_ + n) % tail_size_;
  }
}

std::string KeptOutput::text() const {
  std::string all = head_;
  if (cut_) all += '\n';
  all.append(tail_, oldest_, std::string::npos);
  all.append(tail_, 0, oldest_);
  return all;
}

}  // namespace tf::platform
