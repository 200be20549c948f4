// UVC requests carried over the uvcvideo driver's ioctls, against a fake driver.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <map>

#include "test_support.h"
#include "fake_uvcvideo_driver.hpp"
#include "platform/uvc/uvcvideo_bridge.hpp"
#include "uvc/usb_platform.h"

namespace hvx::devices::uvc::testing {
namespace {

// The bridge behind the shared request framing, as the native platform uses it.
class bridge_platform : public usb_control_platform {
 public:
  explicit bridge_platform(std::unique_ptr<platform::uvc::uvcvideo_device> d)
      : usb_control_platform("hvx.uvc.test"), bridge_(std::move(d)) {}
  bool init(std::shared_ptr<native_handle>) override { return true; }
  bool get_topology_info(topology_info&) override { return true; }
  usb_speed get_speed() override { return usb_speed::high; }

 protected:
  bool connected() const override { return true; }
  transfer_result control_transfer(control_setup const& setup, util::guid const& g, bytes& data) override {
    platform::uvc::result const r = bridge_.carry(
        {setup.request, unit_kind_of(g), static_cast<std::uint8_t>(setup.index >> 8),
         static_cast<std::uint8_t>(setup.value >> 8)},
        data);
    if (r.state == platform::uvc::status::ok) return {};
    return {r.state == platform::uvc::status::stall ? transfer_status::stall : transfer_status::error, r.error};
  }

 private:
  platform::uvc::uvcvideo_bridge bridge_;
};

class uvcvideo_bridge : public ::testing::Test {
 protected:
  uvcvideo_bridge() {
    driver->controls[V4L2_CID_BRIGHTNESS] = {{-64, 64, 1, 0, 0}, -5};
    driver->controls[V4L2_CID_EXPOSURE_AUTO] = {{0, 3, 1, 3, 0}, 1};
    driver->menus[V4L2_CID_EXPOSURE_AUTO] = {1, 3};
    driver->controls[V4L2_CID_EXPOSURE_ABSOLUTE] = {{3, 2047, 1, 250, 0}, 156};
    driver->controls[V4L2_CID_PAN_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, -3600};
    driver->controls[V4L2_CID_TILT_ABSOLUTE] = {{-18000, 18000, 3600, 0, 0}, 7200};
    driver->controls[V4L2_CID_AUTO_WHITE_BALANCE] = {{0, 1, 1, 1, V4L2_CTRL_FLAG_READ_ONLY}, 1};
    driver->controls[V4L2_CID_GAMMA] = {{100, 300, 1, 100, V4L2_CTRL_FLAG_DISABLED}, 100};
    driver->unknown_length = 0x20;
    cam = std::make_unique<raw_camera<bridge_platform>>(std::make_unique<bridge_platform>(std::move(owned)));
    cam->terminal.present = true;
    cam->processing.present = true;
    cam->peripheral.present = true;
    cam->peripheral.id = 4;
    cam->ait_custom.present = true;
    cam->ait_custom.id = 5;
  }
  std::unique_ptr<hvx::testing::fake_uvcvideo_driver> owned = std::make_unique<hvx::testing::fake_uvcvideo_driver>();
  hvx::testing::fake_uvcvideo_driver* driver = owned.get();
  std::unique_ptr<raw_camera<bridge_platform>> cam;
};

TEST_F(uvcvideo_bridge, standard_controls_read_their_v4l2_ranges_and_values) {
  capability_info const& caps = cam->processing.get_brightness_capabilities();
  EXPECT_EQ(caps.info, 3);
  EXPECT_EQ(caps.minimum, -64);
  EXPECT_EQ(caps.maximum, 64);
  EXPECT_EQ(caps.resolution, 1);
  int value = 0;
  ASSERT_TRUE(cam->processing.get_brightness(value));
  EXPECT_EQ(value, -5);
  ASSERT_TRUE(cam->processing.set_brightness(-2));
  EXPECT_EQ(driver->controls[V4L2_CID_BRIGHTNESS].value, -2) << "negative values keep their sign";
}

TEST_F(uvcvideo_bridge, exposure_menu_becomes_the_uvc_mode_bitmap) {
  auto& mode = cam->terminal.ae_mode;
  mode.capability();
  EXPECT_TRUE(mode.manual_supported);
  EXPECT_TRUE(mode.aperture_priority_supported);
  EXPECT_FALSE(mode.auto_supported);
  EXPECT_EQ(mode.default_mode, 8);
  std::int64_t exposure = 0;
  bool manual = false;
  ASSERT_TRUE(cam->terminal.get_exposure(exposure, manual));
  EXPECT_TRUE(manual);
  EXPECT_EQ(exposure, 156);
  ASSERT_TRUE(cam->terminal.set_exposure(0, false));
  EXPECT_EQ(driver->controls[V4L2_CID_EXPOSURE_AUTO].value, V4L2_EXPOSURE_APERTURE_PRIORITY);
}

TEST_F(uvcvideo_bridge, pan_and_tilt_travel_as_one_uvc_control) {
  EXPECT_EQ(cam->terminal.get_tilt_capabilities().maximum, 18000);
  EXPECT_EQ(cam->terminal.get_pan_capabilities().minimum, -36000);
  int tilt = 0;
  ASSERT_TRUE(cam->terminal.get_tilt(tilt));
  EXPECT_EQ(tilt, 7200);
  ASSERT_TRUE(cam->terminal.set_pan(3600));
  EXPECT_EQ(driver->controls[V4L2_CID_PAN_ABSOLUTE].value, 3600);
  EXPECT_EQ(driver->controls[V4L2_CID_TILT_ABSOLUTE].value, 7200);
}

TEST_F(uvcvideo_bridge, flags_decide_info_and_unmapped_controls_are_not_offered) {
  EXPECT_EQ(cam->processing.white_balance_auto.capability().info, 1) << "read-only: GET only";
  EXPECT_EQ(cam->processing.gamma.capability().info, 0) << "disabled";
  EXPECT_EQ(cam->terminal.roll.capability().info, 0) << "no V4L2 control";
  EXPECT_EQ(cam->processing.contrast_auto.capability().info, 0);
  EXPECT_EQ(cam->processing.hue.capability().info, 0) << "absent from this driver";
}

TEST_F(uvcvideo_bridge, extension_units_go_through_the_query_ioctl) {
  std::uint8_t level = 0;
  EXPECT_TRUE(cam->peripheral.noise_suppression.get_value(level));
  ASSERT_EQ(driver->xu_queries.size(), 1u);
  EXPECT_EQ(driver->xu_queries[0], std::make_tuple(std::uint8_t{4}, std::uint8_t{26}, std::uint8_t{0x81}, std::size_t{1}));
  EXPECT_EQ(cam->ait_custom.get_data_chunk_size(), 0x20) << "GET_LEN asked with the driver's two bytes";
  bool asked_len = false;
  for (auto const& q : driver->xu_queries) {
    if (std::get<2>(q) == 0x85) {
      asked_len = true;
      EXPECT_EQ(std::get<3>(q), 2u);
    }
  }
  EXPECT_TRUE(asked_len);
  driver->xu_error = EPIPE;
  log_recorder log;
  EXPECT_FALSE(cam->peripheral.noise_suppression.get_value(level));
  EXPECT_TRUE(log.contains(util::logging::log_level::warning, "pipe stall"));
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
