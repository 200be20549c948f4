// The control transport of a camera the uvcvideo driver owns, against a stand-in for the driver:
// camera-terminal selectors become V4L2 controls, extension units the driver's query ioctl.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <map>

#include "fake_uvcvideo_driver.hpp"
#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/control_linux.hpp"
#include "hvx/uvc/ptz_controls.hpp"
#include "platform/usb/usb_service.hpp"
#include "platform/uvc/control_channel.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using Bytes = std::vector<std::uint8_t>;

// A camera's USB device with a streaming interface first and its video-control interface
// (number 2) second.
platform::usb::usb_device CameraDevice() {
  platform::usb::usb_device device;
  // The streaming interface has the same video class 0x0E but subclass 2, so a search by class
  // alone would wrongly settle on it. The control interface has subclass 1.
  device.interface_descriptors.push_back({1, 0, 0x0E, 0x02, 0, 1, {}});
  platform::usb::interface_descriptor control{2, 0, 0x0E, 0x01, 0, 1, {}};
  // The tests below rely on these descriptors for camera terminal 1, its support of selector 13,
  // and extension unit 12.
  control.extra = {18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x0a, 0x00,
                   20, 0x24, 0x06, 12, 0x21, 0x2d, 0xe5, 0xff, 0x30, 0x80, 0x2c, 0x4e, 0x82, 0xd9, 0xf5, 0x87,
                   0xd0, 0x05, 0x40, 0xbd};
  device.interface_descriptors.push_back(control);
  return device;
}

struct UvcvideoControl : ::testing::Test {
  std::unique_ptr<hvx::testing::fake_uvcvideo_driver> owned = std::make_unique<hvx::testing::fake_uvcvideo_driver>();
  // Ownership moves into the bridge in SetUp, so this plain pointer is how tests reach the driver
  // afterwards. It must not be used once control is gone.
  hvx::testing::fake_uvcvideo_driver* driver = owned.get();
  std::unique_ptr<ControlLinux> control;
  void SetUp() override {
    // Pan and tilt are in arc seconds: 36000 is 10 degrees and the step of 3600 is one degree.
    driver->controls[V4L2_CID_PAN_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, 0};
    driver->controls[V4L2_CID_TILT_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, 0};
    driver->controls[V4L2_CID_ZOOM_ABSOLUTE] = {{100, 500, 1, 100, 0}, 100};
    // Eight bytes hold two 32-bit values, pan and then tilt.
    driver->units[{12, 12}] = Bytes(8, 0);
    auto channel = std::make_unique<platform::uvc::control_channel>(
        std::make_unique<platform::uvc::uvcvideo_bridge>(std::move(owned)), 2);
    control = std::make_unique<ControlLinux>(CameraDevice(), std::move(channel));
  }
};

TEST_F(UvcvideoControl, TheFirstVideoControlInterfaceNamesTheUnits) {
  EXPECT_EQ(control->interface_number(), 2);
  EXPECT_EQ(control->camera_terminal_id(), 1);
  EXPECT_TRUE(control->IsCameraTerminalSelectorSupported(13));
  EXPECT_EQ(control->xu_id(XUPeripheralControl), 12);
}

TEST_F(UvcvideoControl, TerminalSelectorsAreV4l2ControlsAndExtensionUnitsAreQueries) {
  PanTiltControl terminal(*control);
  // 10 degrees times 3600 gives the 36000 the driver holds afterwards.
  EXPECT_EQ(terminal.Set({10, -10}), (PanTilt{10, -10}));
  EXPECT_EQ(driver->controls[V4L2_CID_PAN_ABSOLUTE].value, 36000);
  EXPECT_EQ(driver->controls[V4L2_CID_TILT_ABSOLUTE].value, -36000);
  ZoomControl zoom(*control);
  // The driver's 100 stands for a factor of 1, so 1.5 arrives as 150.
  EXPECT_EQ(zoom.Set(1.5f), 1.5f);
  EXPECT_EQ(driver->controls[V4L2_CID_ZOOM_ABSOLUTE].value, 150);
  EXPECT_TRUE(driver->xu_queries.empty());

  // 0x0e10 is 3600, low byte first, so the unit starts at one degree for both axes.
  driver->units[{12, 12}] = {0x10, 0x0e, 0, 0, 0x10, 0x0e, 0, 0};
  PanTiltControl unit(*control, XUPeripheralControl, 12);
  // Constructing the control already queries the unit, before a value is read or set.
  ASSERT_FALSE(driver->xu_queries.empty());
  EXPECT_EQ(driver->xu_queries.front(), std::make_tuple(std::uint8_t{12}, std::uint8_t{12}, std::uint8_t{0x85}, std::size_t{2}))
      << "GET_LEN first, in two bytes";
  unit.Set({1, 0});
  EXPECT_EQ((driver->units[{12, 12}]), (Bytes{0x10, 0x0e, 0, 0, 0, 0, 0, 0}));

  // The error applies to one query. EPIPE is 32 on Linux and is reported negated; the following
  // Get shows that the value set before is intact.
  driver->next_xu_error = EPIPE;
  EXPECT_EQ(ErrorOf([&] { unit.Get(); }), "ControlDarwin: Failed to perform a control request: -32");
  EXPECT_EQ(unit.Get(), (PanTilt{1, 0})) << "the next request goes through";
}

TEST(ControlLinux, ACameraWithoutVideoControlInterfaceOrDeviceIsRefused) {
  platform::usb::usb_device streaming_only;
  // The class matches but the subclass is streaming, so no control interface is found.
  streaming_only.interface_descriptors.push_back({1, 0, 0x0E, 0x02, 0, 1, {}});
  EXPECT_EQ(ErrorOf([&] { ControlLinux control(&streaming_only); }), "ControlDarwin: Failed to find UVC control interface");
  platform::usb::usb_device bare;
  // Here the interface is found but carries no extra descriptor bytes, which fails at the next
  // step with its own message.
  bare.interface_descriptors.push_back({0, 0, 0x0E, 0x01, 0, 1, {}});
  EXPECT_EQ(ErrorOf([&] { ControlLinux control(&bare); }), "Failed to find UVC interface descriptor");
  EXPECT_EQ(ErrorOf([] { ControlLinux control(nullptr); }), "NULL io_service_t");
}

}  // namespace
}  // namespace hvx::uvc
