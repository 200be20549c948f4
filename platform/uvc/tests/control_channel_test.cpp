// A camera's video-control interface: class requests on the device bus as the emulated camera
// receives them, and the uvcvideo bridge against a stand-in for the driver.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <future>
#include <map>

#include "emulator_process.hpp"
#include "fake_uvcvideo_driver.hpp"
#include "platform/bus/client.hpp"
#include "platform/uvc/control_channel.hpp"

namespace hvx::platform::uvc {
namespace {

using hvx::testing::emulator_process;

// One camera with a video-control interface (number 0, subclass 1) and a streaming one (number 1,
// subclass 2). Control values are hex strings in wire order, so "6400" is the bytes 64 00, a
// little-endian 100. The extension-unit control lists GET_MAX under "stall", which the stall test
// below relies on.
nlohmann::json scenario() {
  return {{"devices",
           {{{"id", "cam"}, {"kind", "usb"}, {"personality", "uvc_camera"}, {"vendor_id", 0x2B9A},
             {"product_id", 0x0150}, {"ports", {2}},
             {"interfaces", {{{"number", 0}, {"class", 14}, {"subclass", 1}}, {{"number", 1}, {"class", 14}, {"subclass", 2}}}},
             {"uvc",
              {{"interface", 0},
               {"controls",
                {{{"unit", 1}, {"selector", 11}, {"length", 2}, {"info", 3}, {"cur", "6400"}, {"min", "6400"}},
                 {{"unit", 12}, {"selector", 12}, {"length", 8}, {"info", 3}, {"cur", "0000000000000000"},
                  {"stall", {"GET_MAX"}}}}}}}}}}};
}

// The members depend on their order: the emulator has to exist before the service connects to its
// bus path. Destruction runs the other way, so the channel and the service go before the emulator
// they talk to.
struct BusChannel : ::testing::Test {
  emulator_process emulator{scenario()};
  std::shared_ptr<usb::usb_service> service = usb::make_bus_usb_service(bus::client::connect(emulator.bus_path()));
  std::unique_ptr<control_channel> channel;
  // The checks sit here and not in a constructor because ASSERT_* returns from the enclosing
  // function, and a failed one here keeps the test body from running with a null channel.
  void SetUp() override {
    ASSERT_TRUE(emulator.ready());
    auto devices = service->devices();
    ASSERT_EQ(devices.size(), 1u);
    std::string error;
    // The 0 is the video-control interface number from scenario(); it becomes the low byte of
    // wIndex in the requests checked below.
    channel = control_channel::open(service, devices[0], 0, error);
    ASSERT_TRUE(channel) << error;
  }
};

// Writes the zoom and reads it back, then compares the setup fields the emulator recorded with the
// USB class-request layout.
TEST_F(BusChannel, RequestsAreFramedAsClassRequestsToTheInterface) {
  std::vector<std::uint8_t> zoom{0x96, 0x00};
  ASSERT_TRUE(channel->transfer({set_cur, unit_kind::camera_terminal, 1, 11}, zoom).ok());
  std::vector<std::uint8_t> read(2);
  std::size_t length = 0;
  ASSERT_TRUE(channel->transfer({get_cur, unit_kind::camera_terminal, 1, 11}, read, &length).ok());
  EXPECT_EQ(read, (std::vector<std::uint8_t>{0x96, 0x00}));
  EXPECT_EQ(length, 2u);
  std::vector<std::uint8_t> len(2);
  ASSERT_TRUE(channel->transfer({get_len, unit_kind::extension_unit, 12, 12}, len).ok());
  EXPECT_EQ(len, (std::vector<std::uint8_t>{8, 0}));

  // Three transfers must leave three recorded requests, so a transfer that asked for the length or
  // the info first would fail here.
  auto sent = emulator.requests("usb_control");
  ASSERT_EQ(sent.size(), 3u);
  // 0x21 is host-to-device, class, interface; the reads carry 0xA1, the same with the direction
  // bit set.
  EXPECT_EQ(sent[0]["request_type"], 0x21);
  EXPECT_EQ(sent[0]["request"], 0x01);
  // The selector travels in the high byte of wValue: 11 << 8 is 0x0B00. The unit takes the high
  // byte of wIndex above the interface: 1 << 8 | 0 is 0x0100.
  EXPECT_EQ(sent[0]["value"], 0x0B00);
  EXPECT_EQ(sent[0]["index"], 0x0100);
  EXPECT_EQ(sent[0]["data"], "9600");
  EXPECT_EQ(sent[1]["request_type"], 0xA1);
  EXPECT_EQ(sent[1]["request"], 0x81);
  EXPECT_EQ(sent[2]["request"], 0x85);
  // Selector 12 and unit 12 both shift to 0x0C00, so it is the zoom request above that tells
  // wValue and wIndex apart.
  EXPECT_EQ(sent[2]["value"], 0x0C00);
  EXPECT_EQ(sent[2]["index"], 0x0C00);
  EXPECT_EQ(sent[2]["length"], 2);
}

TEST_F(BusChannel, StallsAndFailuresCarryTheirErrnoAndTheChannelStaysUsable) {
  std::vector<std::uint8_t> max(8);
  result stalled = channel->transfer({get_max, unit_kind::extension_unit, 12, 12}, max);
  EXPECT_EQ(stalled.state, status::stall);
  EXPECT_EQ(stalled.error, EPIPE);
  // The fault hits the next control transfer and no later one, which is why the same GET_CUR fails
  // first and succeeds when repeated.
  ASSERT_TRUE(emulator.command({{"cmd", "fault"}, {"device", "cam"}, {"fault", "error_next_control"}})["ok"]);
  std::vector<std::uint8_t> cur(8);
  result failed = channel->transfer({get_cur, unit_kind::extension_unit, 12, 12}, cur);
  EXPECT_EQ(failed.state, status::error);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_TRUE(channel->transfer({get_cur, unit_kind::extension_unit, 12, 12}, cur).ok());
}

// A request that meets an unplugged camera fails as libusb says of an unplugged device, so that
// its owner can tell a camera that is gone from one that failed a request: whether the camera
// went before the request, or while its answer was held (the request's own reading then takes
// the removal in, before its answer, and the device table must already say so).
TEST_F(BusChannel, ARequestToAnUnpluggedCameraFailsWithNoDevice) {
  // Runs on a second thread for the held request and on the test's own thread for the one after
  // the unplugging.
  auto read_zoom = [this] {
    std::vector<std::uint8_t> cur(2);
    return channel->transfer({get_cur, unit_kind::camera_terminal, 1, 11}, cur);
  };
  ASSERT_TRUE(emulator.command({{"cmd", "hold"}, {"device", "cam"}, {"op", "usb_control"}})["ok"]);
  // The async policy matters: a deferred call would not start before get(), and wait_held() would
  // wait for a request nobody had sent.
  auto held = std::async(std::launch::async, read_zoom);
  // The unplugging must come after the request has arrived; sent earlier, it would turn this into
  // the second case, a camera gone before the request.
  ASSERT_TRUE(emulator.wait_held("cam"));
  ASSERT_TRUE(emulator.command({{"cmd", "unplug"}, {"device", "cam"}})["ok"]);
  ASSERT_TRUE(emulator.command({{"cmd", "release"}, {"device", "cam"}})["ok"]);
  result failed = held.get();
  EXPECT_EQ(failed.state, status::error);
  EXPECT_EQ(failed.error, ENODEV) << "unplugged while the request was held: " << failed.text;
  failed = read_zoom();
  EXPECT_EQ(failed.state, status::error);
  EXPECT_EQ(failed.error, ENODEV) << "unplugged before the request: " << failed.text;
}

TEST(UvcvideoNode, TheDeviceBusHasNoDriverNodes) {
  usb::usb_device device;
  device.node.path = "bus:usb/cam";
  EXPECT_EQ(uvcvideo_node(device, 0), "");
}

TEST(UvcvideoBridge, PanTiltAndZoomTravelAsV4l2ControlsAndExtensionUnitsAsQueries) {
  auto owned = std::make_unique<hvx::testing::fake_uvcvideo_driver>();
  // The bridge takes ownership of the driver below; this plain pointer stays valid as long as the
  // channel lives.
  auto* driver = owned.get();
  driver->units[{12, 12}] = std::vector<std::uint8_t>(8, 0);
  // The inner braces hold minimum, maximum, step, default and flags; the last number is the
  // current value.
  driver->controls[V4L2_CID_PAN_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, 0};
  driver->controls[V4L2_CID_TILT_ABSOLUTE] = {{-36000, 36000, 3600, 0, 0}, 0};
  driver->controls[V4L2_CID_ZOOM_ABSOLUTE] = {{100, 500, 1, 100, 0}, 100};
  control_channel channel(std::make_unique<uvcvideo_bridge>(std::move(owned)), 0);
  EXPECT_TRUE(channel.uses_uvcvideo());

  // Two little-endian 32-bit values, pan then tilt: a0 8c 00 00 is 0x00008CA0 = 36000, and 60 73
  // ff ff is 0xFFFF7360 = -36000.
  std::vector<std::uint8_t> pan_tilt{0xa0, 0x8c, 0x00, 0x00, 0x60, 0x73, 0xff, 0xff};
  ASSERT_TRUE(channel.transfer({set_cur, unit_kind::camera_terminal, 1, 13}, pan_tilt).ok());
  EXPECT_EQ(driver->controls[V4L2_CID_PAN_ABSOLUTE].value, 36000);
  EXPECT_EQ(driver->controls[V4L2_CID_TILT_ABSOLUTE].value, -36000);
  std::vector<std::uint8_t> res(8);
  ASSERT_TRUE(channel.transfer({get_res, unit_kind::camera_terminal, 1, 13}, res).ok());
  // Both steps are 3600 = 0x0E10, so 10 0e 00 00 appears twice.
  EXPECT_EQ(res, (std::vector<std::uint8_t>{0x10, 0x0e, 0, 0, 0x10, 0x0e, 0, 0}));
  std::vector<std::uint8_t> zoom(2);
  ASSERT_TRUE(channel.transfer({get_min, unit_kind::camera_terminal, 1, 11}, zoom).ok());
  EXPECT_EQ(zoom, (std::vector<std::uint8_t>{100, 0}));
  EXPECT_EQ(channel.transfer({get_len, unit_kind::camera_terminal, 1, 11}, zoom).state, status::error)
      << "the driver keeps terminal lengths to itself";

  // A one-byte buffer takes the low byte of the length, while the query recorded by the driver
  // still has a size of 2.
  std::vector<std::uint8_t> one(1);
  ASSERT_TRUE(channel.transfer({get_len, unit_kind::extension_unit, 12, 12}, one).ok());
  EXPECT_EQ(one[0], 8) << "asked with the driver's two bytes";
  EXPECT_EQ(driver->xu_queries.back(), std::make_tuple(std::uint8_t{12}, std::uint8_t{12}, get_len, std::size_t{2}));
  // xu_error stays set, unlike next_xu_error, so from here on the extension-unit queries fail; the
  // bridge has to turn EPIPE into a stall.
  driver->xu_error = EPIPE;
  result stalled = channel.transfer({get_cur, unit_kind::extension_unit, 12, 12}, pan_tilt);
  EXPECT_EQ(stalled.state, status::stall);
  EXPECT_EQ(stalled.error, EPIPE);
}

}  // namespace
}  // namespace hvx::platform::uvc
