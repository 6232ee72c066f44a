#pragma once
// The one channel from the core to a front end: the event "tfd" with a JSON payload.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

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
  // `log_file`: the file TFD_LOG names, when it is set.
  explicit EventChannel(std::shared_ptr<EventSink> sink,
                        std::optional<std::filesystem::path> log_file = std::nullopt)
      : sink_(std::move(sink)), log_file_(std::move(log_file)) {}

  // The plain sender: delivers the payload, never logs it.
  void emit_event(const Json& payload) const;
  // The logging sender: appends the payload as one compact line to the log file (opened and
  // closed for each event; failures ignored), then delivers it.
  void emit_logged(const Json& payload) const;

 private:
  std::shared_ptr<EventSink> sink_;
  std::optional<std::filesystem::path> log_file_;
  // Copies of a channel share one lock: our own threads never split each other's lines.
  std::shared_ptr<std::mutex> log_mutex_ = std::make_shared<std::mutex>();
};

}  // namespace tf
