// The control transport of a camera the uvcvideo driver owns, against a stand-in for the driver:
// camera-terminal selectors become V4L2 controls, extension units the driver's query ioctl.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <map>

#include "hvx/testing/test_helpers.hpp"
#include "hvx/uvc/control_linux.hpp"
#include "hvx/uvc/ptz_controls.hpp"
#include "platform/usb/usb_service.hpp"
#include "platform/uvc/control_channel.hpp"

namespace hvx::uvc {
namespace {

using hvx::testing::ErrorOf;
using Bytes = std::vector<std::uint8_t>;

class FakeDriver : public platform::uvc::uvcvideo_device {
 public:
  std::map<std::uint32_t, std::pair<platform::uvc::v4l2_range, std::int32_t>> controls;
  std::map<std::pair<int, int>, Bytes> xu;  // (unit, selector) to the current value
  std::vector<std::tuple<int, int, int, std::size_t>> queries;
  int next_error = 0;

  bool query_extension_unit(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::span<std::uint8_t> data,
                            int& error) override {
    queries.emplace_back(unit, selector, query, data.size());
    if (next_error) {
      error = std::exchange(next_error, 0);
      return false;
    }
    Bytes& value = xu[{unit, selector}];
    if (query == 0x85) {
      data[0] = static_cast<std::uint8_t>(value.size());
      data[1] = 0;
    } else if (query == 0x01) {
      value.assign(data.begin(), data.end());
    } else {
      std::copy_n(value.begin(), std::min(value.size(), data.size()), data.begin());
    }
    return true;
  }
  bool query_control(std::uint32_t id, platform::uvc::v4l2_range& out, int& error) override {
    auto it = controls.find(id);
    if (it == controls.end()) {
      error = EINVAL;
      return false;
    }
    out = it->second.first;
    return true;
  }
  bool query_menu(std::uint32_t, std::uint32_t) override { return false; }
  bool get_control(std::uint32_t id, std::int32_t& value, int&) override {
    value = controls.at(id).second;
    return true;
  }
  bool set_control(std::uint32_t id, std::int32_t value, int&) override {
    controls.at(id).second = value;
    return true;
  }
};

// A camera's USB device with a streaming interface first and its video-control interface
// (number 2) second.
platform::usb::usb_device CameraDevice() {
  platform::usb::usb_device device;
  device.interface_descriptors.push_back({1, 0, 0x0E, 0x02, 0, 1, {}});
  platform::usb::interface_descriptor control{2, 0, 0x0E, 0x01, 0, 1, {}};
  control.extra = {18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x0a, 0x00,
                   20, 0x24, 0x06, 12, 0x21, 0x2d, 0xe5, 0xff, 0x30, 0x80, 0x2c, 0x4e, 0x82, 0xd9, 0xf5, 0x87,
                   0xd0, 0x05, 0x40, 0xbd};
  device.interface_descriptors.push_back(control);
  return device;
}

struct UvcvideoControl : ::testing::Test {
  std::unique_ptr<FakeDriver> owned = std::make_unique<FakeDriver>();
  FakeDriver* driver = owned.get();
  std::unique_ptr<ControlLinux> control;
  void SetUp() override {
    driver->controls[V4L2_CID_PAN_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, 0};
    driver->controls[V4L2_CID_TILT_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, 0};
    driver->controls[V4L2_CID_ZOOM_ABSOLUTE] = {{100, 500, 1, 100, 0}, 100};
    driver->xu[{12, 12}] = Bytes(8, 0);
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
  EXPECT_EQ(terminal.Set({10, -10}), (PanTilt{10, -10}));
  EXPECT_EQ(driver->controls[V4L2_CID_PAN_ABSOLUTE].second, 36000);
  EXPECT_EQ(driver->controls[V4L2_CID_TILT_ABSOLUTE].second, -36000);
  ZoomControl zoom(*control);
  EXPECT_EQ(zoom.Set(1.5f), 1.5f);
  EXPECT_EQ(driver->controls[V4L2_CID_ZOOM_ABSOLUTE].second, 150);
  EXPECT_TRUE(driver->queries.empty());

  driver->xu[{12, 12}] = {0x10, 0x0e, 0, 0, 0x10, 0x0e, 0, 0};
  PanTiltControl unit(*control, XUPeripheralControl, 12);
  ASSERT_FALSE(driver->queries.empty());
  EXPECT_EQ(driver->queries.front(), std::make_tuple(12, 12, 0x85, std::size_t{2})) << "GET_LEN first, in two bytes";
  unit.Set({1, 0});
  EXPECT_EQ((driver->xu[{12, 12}]), (Bytes{0x10, 0x0e, 0, 0, 0, 0, 0, 0}));

  driver->next_error = EPIPE;
  EXPECT_EQ(ErrorOf([&] { unit.Get(); }), "ControlDarwin: Failed to perform a control request: -32");
  EXPECT_EQ(unit.Get(), (PanTilt{1, 0})) << "the next request goes through";
}

TEST(ControlLinux, ACameraWithoutVideoControlInterfaceOrDeviceIsRefused) {
  platform::usb::usb_device streaming_only;
  streaming_only.interface_descriptors.push_back({1, 0, 0x0E, 0x02, 0, 1, {}});
  EXPECT_EQ(ErrorOf([&] { ControlLinux control(&streaming_only); }), "ControlDarwin: Failed to find UVC control interface");
  platform::usb::usb_device bare;
  bare.interface_descriptors.push_back({0, 0, 0x0E, 0x01, 0, 1, {}});
  EXPECT_EQ(ErrorOf([&] { ControlLinux control(&bare); }), "Failed to find UVC interface descriptor");
  EXPECT_EQ(ErrorOf([] { ControlLinux control(nullptr); }), "NULL io_service_t");
}

}  // namespace
}  // namespace hvx::uvc
