// The one dock the agent drives at a time: a second dock waits in line and connects once the
// first has gone; a waiting dock that goes leaves the line.
#include <gtest/gtest.h>

#include "agent/devices/receivers/dock/drosk_device.h"

namespace hvx::devices {
namespace {

TEST(DockSlot, ASecondDockWaitsUntilTheFirstIsGone) {
  drosk_dock_slot slot;
  int first = 1, second = 2, third = 3;
  std::vector<int> resumed;
  EXPECT_TRUE(slot.take(&first, [&] { resumed.push_back(1); }));
  EXPECT_TRUE(slot.take(&first, [&] { resumed.push_back(1); }));  // the holder again
  EXPECT_FALSE(slot.take(&second, [&] { resumed.push_back(2); }));
  EXPECT_FALSE(slot.take(&third, [&] { resumed.push_back(3); }));
  slot.release(&third);  // leaves the line unresumed
  EXPECT_TRUE(resumed.empty());
  slot.release(&first);
  EXPECT_EQ(resumed, (std::vector<int>{2}));
  // The resumed dock holds the slot now.
  EXPECT_FALSE(slot.take(&first, [&] { resumed.push_back(1); }));
  EXPECT_TRUE(slot.take(&second, nullptr));
  slot.release(&second);
  EXPECT_EQ(resumed, (std::vector<int>{2, 1}));
  slot.release(&first);
  EXPECT_TRUE(slot.take(&third, nullptr));
}

}  // namespace
}  // namespace hvx::devices
