/*
 * Keeps delivered events in order for tests to search or wait on. A delivery runs the hook first,
 * then stores the event and wakes the waiters. One mutex guards both list and hook, and readers
 * work on copies.
 */
#include "support/event_log.h"

namespace tf::test {

void EventLog::deliver(const Json& payload) {
  std::function<void(const Json&)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the hook runs unlocked and may use the log, which does not hold this event
    // yet.
    hook = hook_;
  }
  if (hook) hook(payload);
  std::lock_guard lock(mutex_);
  events_.push_back(payload);
  changed_.notify_all();
}

std::vector<Json> EventLog::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> EventLog::of(const std::string& type, std::optional<std::uint64_t> id) const {
  std::vector<Json> out;
  for (const Json& e : all())
    if (e.value("type", "") == type && (!id || e.value("id", std::uint64_t{0}) == *id))
      out.push_back(e);
  return out;
}

bool EventLog::wait_for(const std::function<bool(const Json&)>& pred,
                        std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The predicate runs without the lock, so it may look at the log itself.
    std::vector<Json> copy = events_;
    lock.unlock();
    for (const Json& e : copy)
      if (pred(e)) return true;
    lock.lock();
    // Comparing sizes catches an event that arrived while the predicate ran unlocked.
    if (!changed_.wait_until(lock, until, [&] { return events_.size() != copy.size(); }))
      return false;
  }
}

void EventLog::on_deliver(std::function<void(const Json&)> fn) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(fn);
}

}  // namespace tf::test
