#pragma once
// The headless host's standard output: whole JSON lines, one writer at a time.

#include <mutex>
#include <string>

#include "base/json.h"
#include "commands/answer.h"
#include "events/events.h"

namespace tf::headless {

// Writes each line with one locked, unbuffered write loop, so lines from the main thread,
// background commands and event senders never mix. Safe from any thread. Write errors (the
// reader went away) are ignored.
class LineOutput {
 public:
  explicit LineOutput(int fd) : fd_(fd) {}

  void line(std::string text);
  // {"id":ID,"ok":VALUE} or {"id":ID,"err":"TEXT"}
  void answer(const Json& id, Answer answer);
  // {"event":"tfd","payload":PAYLOAD}
  void event(const Json& payload);

 private:
  std::mutex mutex_;
  int fd_;
};

class OutputSink : public EventSink {
 public:
  explicit OutputSink(LineOutput& out) : out_(out) {}
  void deliver(const Json& payload) override { out_.event(payload); }

 private:
  LineOutput& out_;
};

// Moves the protocol off file descriptor 1: returns a private, close-on-exec copy of the
// original standard output and points descriptor 1 at standard error, so that nothing a
// child program prints can end up between our lines.
int take_stdout();

}  // namespace tf::headless
