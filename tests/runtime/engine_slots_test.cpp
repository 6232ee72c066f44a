// The engine slots shared by every probe and conversion: the bound, first come first served,
// and a cancelled waiter leaving the queue at once.

#include "runtime/engine_slots.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

using tf::EngineSlots;

// Waits (bounded, without a time limit on the outcome) until `n` callers are queued.
bool queued(EngineSlots& slots, std::size_t n) {
  for (int i = 0; i < 20000; ++i) {
    if (slots.waiting() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(EngineSlots, WaitersGetFreedSlotsInTheOrderTheyCame) {
  EngineSlots slots(2);
  auto a = slots.acquire(), b = slots.acquire();
  ASSERT_TRUE(a && b);
  std::mutex mutex;
  std::vector<int> order;  // written while holding the one slot left in play
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto slot = slots.acquire();
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    ASSERT_TRUE(queued(slots, i + 1));  // the next one comes only after this one waits
  }
  a.reset();  // one slot for four waiters: each passes it on to the next in line
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(slots.waiting(), 0u);
  // Every slot is back: two can be held again at once.
  b.reset();
  auto c = slots.acquire(), d = slots.acquire();
  EXPECT_TRUE(c && d);
}

TEST(EngineSlots, ACancelledWaiterLeavesAndTheNextKeepsItsTurn) {
  EngineSlots slots(1);
  auto held = slots.acquire();
  tf::platform::CancelFlag first_flag, already_set;
  already_set.set();
  EXPECT_FALSE(slots.acquire(&already_set));  // set before asking: no wait at all

  std::optional<bool> first_got, second_got;
  std::thread first([&] { first_got = slots.acquire(&first_flag).has_value(); });
  ASSERT_TRUE(queued(slots, 1));
  std::thread second([&] { second_got = slots.acquire().has_value(); });
  ASSERT_TRUE(queued(slots, 2));

  first_flag.set();
  slots.wake();
  first.join();  // ends while the slot is still held
  EXPECT_EQ(first_got, false);
  EXPECT_EQ(slots.waiting(), 1u);
  held.reset();
  second.join();
  EXPECT_EQ(second_got, true);
}

}  // namespace
