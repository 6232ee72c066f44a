// The parts of the process layer that only use its own interface, the same on every platform.
#include "platform/process.h"

namespace tf::platform {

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
