#pragma once
// The one channel from the core to a front end: the event "tfd" with a JSON payload.

#include <memory>

#include "base/json.h"

namespace tf {

// How a front end receives events. deliver() is called from any thread, possibly from
// several at once; an implementation that needs its own thread (the window) hands the
// payload over and returns. Events of one sending thread must arrive in sending order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(const Json& payload) = 0;
};

// Both senders are safe to call from any thread and never fail from the caller's view.
class EventChannel {
 public:
  explicit EventChannel(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  // The plain sender: delivers the payload, never logs it.
  void emit_event(const Json& payload) const;
  // The logging sender: appends the payload as one compact line to the file named by
  // TFD_LOG (read afresh each time; failures ignored), then delivers it.
  void emit_logged(const Json& payload) const;

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace tf
