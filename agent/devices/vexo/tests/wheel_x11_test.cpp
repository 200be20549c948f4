// A diverted ratchet wheel against a private X server: the emulated mouse's detents come out of
// the XTest input layer as wheel clicks, one a detent (40 px), down for a movement toward the
// user and up with the system's natural scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/devices/vexo/input_options/scroll_wheel_controller.h"
#include "platform/preferences/user_defaults.h"
#include "platform/x11/testing/x_session.hpp"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using strings = std::vector<std::string>;

class wheel_x11 : public vexo_rig {
 protected:
  void SetUp() override {
    vexo_rig::SetUp();
    session_ = std::make_unique<hvx::x11_testing::x_session>(root() / "x");
    ASSERT_TRUE(session_->started());
    xev_ = std::make_unique<hvx::x11_testing::xev_window>(*session_, root() / "xev.txt");
    ASSERT_TRUE(xev_->ready());
    session_->move_pointer(100, 100);
  }
  void TearDown() override {
    on_worker([&] { wheel_.reset(); });
    xev_.reset();
    session_.reset();
    vexo_rig::TearDown();
  }
  strings briefs(std::size_t from, std::size_t n) {
    EXPECT_TRUE(xev_->wait_for(from + n)) << xev_->output();
    strings lines;
    const auto events = xev_->events();
    for (std::size_t i = from; i < events.size(); ++i) lines.push_back(events[i].brief());
    return lines;
  }
  void turn(int delta) {
    ASSERT_TRUE(personality(mouse_.id, {{"action", "wheel"}, {"feature", "2130"}, {"delta", delta}})["ok"]);
  }

  hvx::platform::preferences::fake_user_defaults defaults_;
  std::unique_ptr<hvx::x11_testing::x_session> session_;
  std::unique_ptr<hvx::x11_testing::xev_window> xev_;
  emulation::emulated_vexo mouse_ = emulation::ratchet_wheel_mouse();
  std::unique_ptr<scroll_wheel_controller> wheel_;
};

TEST_F(wheel_x11, DetentsBecomeWheelClicksOfTheDirectionTheSystemScrolls) {
  defaults_.set("com.apple.swipescrolldirection", 0);
  ASSERT_TRUE(start({mouse_}));
  auto device = open(mouse_);
  ASSERT_TRUE(device);
  ASSERT_TRUE(worker_result([&] {
    wheel_ = scroll_wheel_controller::create(*device, nullptr, nullptr, "DEV", *worker_);
    if (!wheel_) return false;
    wheel_->set_authorization(true);
    return wheel_->set_acceleration(0) && wheel_->set_reporting(true);
  }));
  turn(-3);
  const strings down{"ButtonPress 5 0x0", "ButtonRelease 5 0x1000", "ButtonPress 5 0x0",
                     "ButtonRelease 5 0x1000", "ButtonPress 5 0x0", "ButtonRelease 5 0x1000"};
  EXPECT_EQ(briefs(0, 6), down) << xev_->output();

  defaults_.set("com.apple.swipescrolldirection", 1);
  defaults_.notify();
  ASSERT_TRUE(eventually([&] { return wheel_->settings().invert; }));
  turn(-3);
  const strings up{"ButtonPress 4 0x0", "ButtonRelease 4 0x800", "ButtonPress 4 0x0",
                   "ButtonRelease 4 0x800", "ButtonPress 4 0x0", "ButtonRelease 4 0x800"};
  EXPECT_EQ(briefs(6, 6), up) << xev_->output();
}

// The desktop's own natural scrolling: the server's pointer mapping swaps buttons 4 and 5. The
// wheel follows it (toward the user scrolls up), and the mapping is not applied a second time
// to the synthetic clicks.
TEST_F(wheel_x11, TheServersNaturalScrollingIsFollowedOnce) {
  ASSERT_EQ(session_->run("xmodmap -e 'pointer = 1 2 3 5 4 6 7 8 9 10'"), 0);
  hvx::platform::preferences::install(nullptr);  // the X server's settings
  ASSERT_TRUE(start({mouse_}));
  auto device = open(mouse_);
  ASSERT_TRUE(device);
  ASSERT_TRUE(worker_result([&] {
    wheel_ = scroll_wheel_controller::create(*device, nullptr, nullptr, "DEV", *worker_);
    if (!wheel_) return false;
    wheel_->set_authorization(true);
    return wheel_->set_acceleration(0) && wheel_->set_reporting(true);
  }));
  EXPECT_TRUE(wheel_->settings().invert);
  turn(-3);
  const strings up{"ButtonPress 4 0x0", "ButtonRelease 4 0x800", "ButtonPress 4 0x0",
                   "ButtonRelease 4 0x800", "ButtonPress 4 0x0", "ButtonRelease 4 0x800"};
  EXPECT_EQ(briefs(0, 6), up) << xev_->output();
}

}  // namespace
}  // namespace hvx::devices
