#pragma once
// An event sink for tests that keeps every payload and lets a test wait for one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "events/events.h"

namespace tf::test {

class EventLog : public EventSink {
 public:
  void deliver(const Json& payload) override;
  std::vector<Json> all() const;
  // Payloads of this type (and this id, when given).
  std::vector<Json> of(const std::string& type, std::optional<std::uint64_t> id = {}) const;
  // Waits (bounded) until some payload matches; `pred` may call the other members.
  bool wait_for(const std::function<bool(const Json&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Called on the sending thread for every payload, before it is stored.
  void on_deliver(std::function<void(const Json&)> fn);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Json> events_;
  std::function<void(const Json&)> hook_;
};

}  // namespace tf::test
