#pragma once
// An event sink that keeps every delivered payload, for tests of the senders' users.

#include <mutex>
#include <string>
#include <vector>

#include "events/events.h"

namespace tf::test {

class EventRecorder : public EventSink {
 public:
  void deliver(const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
  }

  std::vector<Json> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The events whose `type` and (when given) `state` match.
  std::vector<Json> of(const std::string& type, const std::string& state = "") const {
    std::vector<Json> out;
    for (const Json& e : all())
      if (e.value("type", "") == type && (state.empty() || e.value("state", "") == state))
        out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> events_;
};

}  // namespace tf::test
