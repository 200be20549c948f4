#include "common/util/use_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/testing/cadro_root_test.h"

namespace {

using hvx::testing::eventually;
using hvx::util::use_gate;
using namespace std::chrono_literals;

// A use of the gate on a thread of its own, under way until left.
class use_elsewhere {
 public:
  explicit use_elsewhere(use_gate& gate)
      : thread_([this, &gate] {
          use_gate::pass pass(gate);
          granted_ = static_cast<bool>(pass);
          inside_ = true;
          leave_.get_future().wait();
        }) {}
  ~use_elsewhere() {
    if (thread_.joinable()) leave();
  }
  // Whether the use was let in, once it is under way.
  bool entered() { return eventually([&] { return inside_.load(); }) && granted_; }
  void leave() {
    leave_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> leave_;
  std::atomic<bool> inside_{false};
  bool granted_ = false;
  std::thread thread_;
};

// A close on one thread while a use runs on another: it returns only once that use has left, and
// every use that comes meanwhile or later is refused.
TEST(use_gate_test, a_close_waits_for_the_use_under_way_and_refuses_the_next) {
  use_gate gate;
  use_elsewhere user(gate);
  ASSERT_TRUE(user.entered());

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.close();
    closed = true;
  });
  // The closer is held by the use; the gate refuses a new use as soon as it is closing.
  EXPECT_TRUE(eventually([&] { return !use_gate::pass(gate); }));
  EXPECT_FALSE(closed.load());
  user.leave();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(use_gate::pass(gate));

  gate.open();
  EXPECT_TRUE(use_gate::pass(gate));
}

// A close from inside a use on the same thread (a write whose failure ends the device) does not
// wait for itself, but still waits for another thread's use.
TEST(use_gate_test, a_close_from_inside_a_use_waits_only_for_the_other_threads) {
  use_gate gate;
  use_elsewhere user(gate);
  ASSERT_TRUE(user.entered());

  auto closing = std::async(std::launch::async, [&] {
    use_gate::pass own(gate);
    EXPECT_TRUE(own);
    gate.close();
    return !use_gate::pass(gate);
  });
  EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout);
  user.leave();
  EXPECT_TRUE(closing.get());
}

}  // namespace
