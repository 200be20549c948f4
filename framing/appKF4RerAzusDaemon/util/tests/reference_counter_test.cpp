// The counter of outstanding users: its error at zero and its waits.
#include "hvx/util/reference_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace hvx::util {
namespace {

// Checks a counter of live users: going below zero throws and leaves the count alone, shared
// holders keep it above zero until their last owner lets go, and the waits answer by whether it is
// zero.
TEST(reference_counter, decrementing_at_zero_raises_and_leaves_zero) {
  reference_counter counter;
  try {
    counter.decrement();
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Attempt to decrement past zero.");
  }
  EXPECT_TRUE(counter.is_zero());
  // The mutex was released: the counter works on.
  counter.increment();
  EXPECT_FALSE(counter.is_zero());
  EXPECT_FALSE(counter._is_zero());
  counter.decrement();
  EXPECT_TRUE(counter.is_zero());
  EXPECT_TRUE(counter._is_zero());
}

TEST(reference_counter, holders_count_while_they_live) {
  reference_counter counter;
  auto first = counter.reference_holder();
  auto second = reference_holder::create_shared(&counter);
  auto copy = first;  // a copy of a shared holder is the same holder
  // The factory makes a second, separate holder, so the count is now 2, while `copy` below adds
  // nothing to it.
  first.reset();
  EXPECT_FALSE(counter.is_zero());
  // Resetting `first` left the count at 2 because `copy` still owned that holder. This reset takes
  // it to 1, and only the reset of `second` brings it to 0.
  copy.reset();
  EXPECT_FALSE(counter.is_zero());
  second.reset();
  EXPECT_TRUE(counter.is_zero());
}

TEST(reference_counter, waiting_for_zero_returns_when_the_last_holder_dies_on_another_thread) {
  reference_counter counter;
  counter.wait_for_zero();  // none alive: at once
  auto holder = counter.reference_holder();
  std::promise<void> go;
  std::atomic<bool> released{false};
  // The holder moves into the thread's closure, so this thread keeps no reference and the wait
  // below can end only through the reset over there.
  std::thread other([&, holder = std::move(holder), started = go.get_future()]() mutable {
    started.wait();
    // Set before the reset: once the wait has seen zero, this flag must already be true.
    released = true;
    holder.reset();
  });
  go.set_value();
  counter.wait_for_zero();
  EXPECT_TRUE(released.load());
  EXPECT_TRUE(counter.is_zero());
  other.join();
}

TEST(reference_counter, a_timed_wait_with_a_holder_alive_answers_false) {
  reference_counter counter;
  EXPECT_TRUE(counter.wait_for_zero(0));
  EXPECT_TRUE(counter.wait_for_zero(100));
  auto holder = counter.reference_holder();
  EXPECT_FALSE(counter.wait_for_zero(0));
  EXPECT_FALSE(counter.wait_for_zero(-5));
  EXPECT_FALSE(counter.wait_for_zero(100));
  holder.reset();
  EXPECT_TRUE(counter.wait_for_zero(100));
}

}  // namespace
}  // namespace hvx::util
