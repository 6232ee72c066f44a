#include "runtime/engine_slots.h"

#include "platform/process.h"

namespace tf {

EngineSlots::Slot::~Slot() {
  if (owner_) owner_->release();
}

std::optional<EngineSlots::Slot> EngineSlots::acquire(const platform::CancelFlag* cancel) {
  auto cancelled = [cancel] { return cancel && cancel->is_set(); };
  std::unique_lock lock(mutex_);
  if (cancelled()) return std::nullopt;
  if (queue_.empty() && free_ > 0) {
    --free_;
    return Slot(this);
  }
  Waiter me;
  auto at = queue_.insert(queue_.end(), &me);
  changed_.wait(lock, [&] { return me.granted || cancelled(); });
  if (me.granted) {
    if (!cancelled()) return Slot(this);
    lock.unlock();
    release();  // handed over just as the flag was set: pass it on
    return std::nullopt;
  }
  queue_.erase(at);
  return std::nullopt;
}

void EngineSlots::wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

std::size_t EngineSlots::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void EngineSlots::release() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    ++free_;
    return;
  }
  queue_.front()->granted = true;  // the oldest waiter gets it; nobody can jump the queue
  queue_.pop_front();
  changed_.notify_all();
}

}  // namespace tf
