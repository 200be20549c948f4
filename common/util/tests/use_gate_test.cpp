#include "common/util/use_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
  std::thread closer([&] { closed = gate.close(); });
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

// A close from inside a use on the same thread (a deinit reached from a callback of one of the
// device's own writes) could never see that use leave, and the caller would free the resource
// under it: it is refused at once, with an error line and false, and changes nothing: it waits
// for no use, the gate still lets uses in, and a close from outside works as before.
class use_gate_refusal_test : public hvx::testing::cadro_root_test {};

TEST_F(use_gate_refusal_test, a_close_from_inside_a_use_is_refused_loudly_and_changes_nothing) {
  hvx::testing::log_capture log(root() / "logs");
  use_gate gate;
  use_elsewhere user(gate);
  ASSERT_TRUE(user.entered());

  auto closing = std::async(std::launch::async, [&] {
    use_gate::pass own(gate);
    EXPECT_TRUE(own);
    EXPECT_TRUE(gate.used_here());
    const bool closed = gate.close();
    const bool still_open = static_cast<bool>(use_gate::pass(gate));
    return std::make_pair(closed, still_open);
  });
  const bool at_once = closing.wait_for(10s) == std::future_status::ready;
  if (!at_once) user.leave();  // lets a close that waits end, so that the test can end
  ASSERT_TRUE(at_once) << "the refused close waited for a use";
  const auto [closed, still_open] = closing.get();
  EXPECT_FALSE(closed);
  EXPECT_TRUE(still_open);
  EXPECT_FALSE(gate.used_here());
  const std::vector<std::string> expected = {
      "[use_gate] Close refused: it comes from inside a use of the same gate, which would be freed under that use"};
  EXPECT_EQ(log.messages(), expected);

  std::atomic<bool> closed_outside{false};
  std::thread closer([&] { closed_outside = gate.close(); });
  EXPECT_TRUE(eventually([&] { return !use_gate::pass(gate); }));
  EXPECT_FALSE(closed_outside.load());
  user.leave();
  closer.join();
  EXPECT_TRUE(closed_outside.load());
}

}  // namespace
