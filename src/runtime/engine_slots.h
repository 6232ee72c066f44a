#pragma once
// The engine slots: how many engine processes the whole program runs at once (probes and
// conversions together). A slot is taken before an engine starts and given back when it has
// ended; callers that find every slot taken wait in the order they came.

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace tf {

namespace platform {
class CancelFlag;
}

// One probe call runs up to 6 engines and one batch up to 8: 16 lets both work at full speed
// while a hundred calls at once still start no more than that.
inline constexpr std::size_t kEngineSlots = 16;

class EngineSlots {
 public:
  // A held slot; given back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class EngineSlots;
    explicit Slot(EngineSlots* owner) : owner_(owner) {}
    EngineSlots* owner_;
  };

  explicit EngineSlots(std::size_t count = kEngineSlots) : free_(count) {}
  EngineSlots(const EngineSlots&) = delete;
  EngineSlots& operator=(const EngineSlots&) = delete;

  // Waits for a slot, first come first served. With a cancel flag, returns nullopt as soon as
  // the flag is found set (checked on entry and whenever wake() is called). Blocks the calling
  // thread: never call it on the window's thread.
  std::optional<Slot> acquire(const platform::CancelFlag* cancel = nullptr);
  // Makes every waiter look at its cancel flag again (called after flags were set).
  void wake();
  // How many callers are waiting now.
  std::size_t waiting();

 private:
  struct Waiter {
    bool granted = false;
  };
  void release();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t free_;
  std::list<Waiter*> queue_;  // waiting callers, oldest first
};

}  // namespace tf
