// The library driving an emulated camera over the device bus, the emulator running as
// a separate process.
#include <gtest/gtest.h>

#include "emulator_process.hpp"
#include "platform/bus/client.hpp"
#include "platform/devices/hex.hpp"
#include "platform/devices/location.hpp"
#include "test_support.h"
#include "uvc/enumeration.h"
#include "uvc/usb_platform.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace hvx::devices::uvc::testing {
namespace {

using hvx::testing::emulator_process;
using util::logging::log_level;

constexpr std::uint8_t device_information_id = 10;
constexpr std::uint8_t peripheral_id = 12;
constexpr std::uint8_t ait_id = 16;

std::string hex_of(bytes const& b) { return platform::to_hex(b); }

bytes camera_block(std::vector<bytes> extra_units = {}) {
  std::vector<bytes> parts{camera_terminal_descriptor(terminal_id, 0x000A0E),  // ae mode, exposure, zoom, pan/tilt
                           processing_unit_descriptor(processing_id, 0x00067F),
                           extension_unit_descriptor(device_information_id,
                                                     util::guid(xu::unit_guids::device_information), 0x0000000F),
                           extension_unit_descriptor(peripheral_id, util::guid(xu::unit_guids::peripheral), 0x02004008),
                           extension_unit_descriptor(ait_id, util::guid(xu::unit_guids::ait_custom), 0x1F)};
  parts.insert(parts.end(), extra_units.begin(), extra_units.end());
  bytes body = concat(parts);
  bytes block = vc_header_descriptor(static_cast<std::uint16_t>(13 + body.size()));
  block.insert(block.end(), body.begin(), body.end());
  bytes interrupt_endpoint{7, 5, 0x83, 3, 16, 0, 8};
  block.insert(block.end(), interrupt_endpoint.begin(), interrupt_endpoint.end());
  return block;
}

nlohmann::json control(int unit, int selector, int length, int info, std::string cur,
                       nlohmann::json more = nlohmann::json::object()) {
  nlohmann::json c{{"unit", unit}, {"selector", selector}, {"length", length}, {"info", info}, {"cur", cur}};
  for (auto const& [k, v] : more.items()) c[k] = v;
  return c;
}

nlohmann::json camera_entry(bytes const& block) {
  nlohmann::json controls = nlohmann::json::array({
      control(terminal_id, 11, 2, 3, "6400", {{"min", "6400"}, {"max", "f401"}, {"res", "0100"}, {"def", "6400"}}),
      control(terminal_id, 13, 8, 3, "f0f1ffff100e0000",
              {{"min", "30f8ffff00fcffff"}, {"max", "d0070000e8030000"}, {"res", "0100000001000000"}}),
      control(processing_id, 2, 2, 3, "fbff", {{"min", "c0ff"}, {"max", "4000"}, {"res", "0100"}, {"def", "0000"}}),
      control(processing_id, 4, 2, 3, "1000", {{"stall", {"GET_MAX"}}}),
      control(processing_id, 3, 2, 3, "2000", {{"error", {"SET_CUR"}}}),
      control(device_information_id, 1, 4, 1, "02013412"),
      control(device_information_id, 3, 2, 1, "0504"),
      control(peripheral_id, 15, 18, 3, "010000000000000000000000000000000000"),
      control(ait_id, 1, 8, 3, "0000000000000000",
              {{"on_set", {{{"data", "fef0000000000000"}, {"unit", ait_id}, {"selector", 2},
                            {"cur", "0000658700000000"}}}}}),
      control(ait_id, 2, 8, 1, "0000000000000000"),
      control(ait_id, 3, 32, 3, "", {{"len", 64}}),
  });
  return {{"id", "cam"},
          {"kind", "usb"},
          {"personality", "uvc_camera"},
          {"vendor_id", 0x413C},
          {"product_id", 0xC03E},
          {"ports", {2, 1}},
          {"bus", 3},
          {"speed", 2},
          {"product", "Emulated Camera"},
          {"serial", "EMU0001"},
          {"interfaces",
           {{{"number", 0}, {"class", 14}, {"subclass", 1}, {"extra", hex_of(block)}},
            {{"number", 1}, {"class", 14}, {"subclass", 2}}}},
          {"uvc", {{"interface", 0}, {"controls", controls}}}};
}

class bus_camera : public ::testing::Test {
 protected:
  explicit bus_camera(bytes const& block = camera_block()) : emulator(nlohmann::json{{"devices", {camera_entry(block)}}}) {}

  std::unique_ptr<raw_camera<usb_platform_impl>> open_camera() {
    std::vector<util::camera_info> cameras;
    EXPECT_TRUE(util::list_usb_cameras(*service, cameras));
    if (cameras.size() != 1) {
      ADD_FAILURE() << "expected one camera, found " << cameras.size();
      return nullptr;
    }
    info = cameras[0];
    auto cam = std::make_unique<raw_camera<usb_platform_impl>>(std::make_unique<usb_platform_impl>(service));
    EXPECT_TRUE(cam->init(info.handle));
    return cam;
  }

  // The class requests the emulator received, as setup-packet text.
  std::vector<std::string> setups() {
    std::vector<std::string> out;
    for (auto const& r : emulator.requests("usb_control")) {
      out.push_back(util::string_helper::format("%02x %02x %04x %04x %u", r["request_type"].get<unsigned>(),
                                                r["request"].get<unsigned>(), r["value"].get<unsigned>(),
                                                r["index"].get<unsigned>(), r["length"].get<unsigned>()));
    }
    return out;
  }

  emulator_process emulator;
  std::shared_ptr<platform::usb::usb_service> service =
      platform::usb::make_bus_usb_service(platform::bus::client::connect(emulator.bus_path()));
  util::camera_info info;
};

TEST_F(bus_camera, enumerates_the_camera_with_its_native_id) {
  ASSERT_TRUE(emulator.ready());
  auto cam = open_camera();
  ASSERT_TRUE(cam);
  EXPECT_EQ(info.vendor_id, 0x413C);
  EXPECT_EQ(info.product_id, 0xC03E);
  EXPECT_EQ(info.name, "Emulated Camera");
  EXPECT_EQ(info.serial, "EMU0001");
  EXPECT_EQ(info.native_id,
            util::native_id_hash(0x413C, 0xC03E, static_cast<int>(platform::make_location_id(3, {2, 1}))));
  EXPECT_EQ(cam->platform->get_speed(), usb_speed::high);
  EXPECT_TRUE(cam->terminal.present);
  EXPECT_TRUE(cam->peripheral.present);
  EXPECT_EQ(cam->peripheral.id, peripheral_id);
  EXPECT_FALSE(cam->videopipe.present);
}

TEST(bus_cameras, a_camera_without_a_serial_goes_by_its_native_id) {
  struct serial_case {
    char const* id;
    int port;
    std::optional<std::string> serial;  // none: the device has no serial at all
    bool goes_by_native_id;
  };
  serial_case const cases[] = {
      {"no_serial", 4, std::nullopt, true}, {"empty_serial", 5, "", true}, {"with_serial", 6, "EMU0006", false}};
  nlohmann::json devices = nlohmann::json::array();
  for (serial_case const& c : cases) {
    nlohmann::json entry = camera_entry(camera_block());
    entry["id"] = c.id;
    entry["ports"] = {c.port};
    entry.erase("serial");
    if (c.serial) entry["serial"] = *c.serial;
    devices.push_back(entry);
  }
  emulator_process emulator(nlohmann::json{{"devices", devices}});
  ASSERT_TRUE(emulator.ready());
  auto const service = platform::usb::make_bus_usb_service(platform::bus::client::connect(emulator.bus_path()));
  std::vector<util::camera_info> cameras;
  ASSERT_TRUE(util::list_usb_cameras(*service, cameras));
  ASSERT_EQ(cameras.size(), std::size(cases));
  for (serial_case const& c : cases) {
    std::string const native_id =
        util::native_id_hash(0x413C, 0xC03E, static_cast<int>(platform::make_location_id(3, {c.port})));
    auto const found = std::find_if(cameras.begin(), cameras.end(),
                                    [&](util::camera_info const& i) { return i.native_id == native_id; });
    ASSERT_NE(found, cameras.end()) << c.id;
    EXPECT_EQ(found->serial, c.goes_by_native_id ? native_id : *c.serial) << c.id;
  }
}

TEST_F(bus_camera, reads_and_writes_controls_byte_for_byte) {
  ASSERT_TRUE(emulator.ready());
  auto cam = open_camera();
  ASSERT_TRUE(cam);
  emulator.command({{"cmd", "requests"}, {"clear", true}});

  version v;
  ASSERT_TRUE(cam->device_information.firmware_version.get_value(v));
  EXPECT_EQ(v, (version{1, 2, 0x1234, std::nullopt}));
  capability_info const& zoom = cam->terminal.get_zoom_capabilities();
  EXPECT_EQ(zoom.minimum, 100);
  EXPECT_EQ(zoom.maximum, 500);
  ASSERT_TRUE(cam->terminal.set_zoom(300));
  int value = 0;
  ASSERT_TRUE(cam->terminal.get_zoom(value));
  EXPECT_EQ(value, 300) << "the emulated camera keeps what was set";
  int brightness = 0;
  ASSERT_TRUE(cam->processing.get_brightness(brightness));
  EXPECT_EQ(brightness, -5);

  std::vector<std::string> const expected{
      "a1 81 0100 0a00 4",  // GET_CUR firmware version: selector 1, unit 10, interface 0
      "a1 86 0b00 0100 1",  // GET_INFO zoom
      "a1 82 0b00 0100 2", "a1 83 0b00 0100 2", "a1 84 0b00 0100 2", "a1 87 0b00 0100 2",
      "21 01 0b00 0100 2",  // SET_CUR zoom
      "a1 81 0b00 0100 2",  // GET_CUR zoom
      "a1 81 0200 0200 2",  // GET_CUR brightness on the processing unit
  };
  EXPECT_EQ(setups(), expected);
  auto const sets = emulator.requests("usb_control");
  EXPECT_EQ(sets[6]["data"], "2c01");

  int tilt = 0;
  ASSERT_TRUE(cam->terminal.get_tilt(tilt));
  EXPECT_EQ(tilt, 3600);
  EXPECT_EQ(cam->terminal.get_tilt_capabilities().maximum, 1000);
}

TEST_F(bus_camera, stalls_and_errors_reach_the_library) {
  ASSERT_TRUE(emulator.ready());
  auto cam = open_camera();
  ASSERT_TRUE(cam);
  log_recorder log;
  EXPECT_EQ(cam->processing.get_gain_capabilities().info, 0) << "a stalled GET_MAX leaves the control unsupported";
  EXPECT_TRUE(log.contains(log_level::warning, "UVC operation 0x83 - 4 @ 2 - pipe stall"));
  EXPECT_FALSE(emulator.requests("usb_clear_halt").empty()) << "the interface's endpoint is cleared after a stall";
  EXPECT_FALSE(cam->processing.set_contrast(5, true));
  EXPECT_TRUE(log.contains(log_level::error, "UVC operation 0x01 - 3 @ 2 - failed"));
  emulator.command({{"cmd", "fault"}, {"device", "cam"}, {"fault", "stall_next_control"}});
  version v;
  EXPECT_FALSE(cam->device_information.eeprom_version.get_value(v));
  ASSERT_TRUE(cam->device_information.eeprom_version.get_value(v));
  EXPECT_EQ(v, (version{4, 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(cam->processing.hue.capability().info, 0) << "a control the emulated camera lacks";
}

TEST_F(bus_camera, extension_units_carry_vendor_records_and_the_ait_commands) {
  ASSERT_TRUE(emulator.ready());
  auto cam = open_camera();
  ASSERT_TRUE(cam);
  xu::audio_lib::settings audio;
  ASSERT_TRUE(cam->peripheral.audio_lib.get_value(audio));
  EXPECT_TRUE(audio.first_flag);
  EXPECT_FALSE(audio.stereo);
  audio.stereo = true;
  ASSERT_TRUE(cam->peripheral.audio_lib.set_value(audio));
  ASSERT_TRUE(cam->peripheral.audio_lib.get_value(audio));
  EXPECT_TRUE(audio.stereo) << "stereo read back from data byte 2";

  version v;
  ASSERT_TRUE(cam->ait_custom.get_firmware_version(v, 0x413C, 0xC03E));
  EXPECT_EQ(v, (version{6, 5, 8, 7}));
  EXPECT_EQ(cam->ait_custom.get_data_chunk_size(), 64);
  ASSERT_TRUE(cam->ait_custom.send_data(bytes(64, 0xA5)));
  std::string all_a5;
  for (int i = 0; i < 64; ++i) all_a5 += "a5";
  EXPECT_EQ(emulator.requests("usb_control").back()["data"], all_a5);
}

class malformed_bus_camera : public bus_camera {
 protected:
  static bytes lying_units() {
    bytes lying_size = extension_unit_descriptor(20, util::guid(xu::unit_guids::videopipe), 0xFF, 1, 1);
    lying_size[23] = 200;  // bControlSize far past the descriptor
    bytes short_terminal = camera_terminal_descriptor(21, 0xFFFFFF);
    short_terminal.resize(12);
    short_terminal[0] = 12;
    bytes lying_processing = processing_unit_descriptor(22, 0xFFFFFF);
    lying_processing.resize(9);  // bControlSize 3 claimed, one bitmap byte present
    lying_processing[0] = 9;
    return concat({lying_size, short_terminal, lying_processing});
  }
  malformed_bus_camera() : bus_camera(camera_block({lying_units()})) {}
};

TEST_F(malformed_bus_camera, lying_descriptors_are_refused_with_a_log_line) {
  ASSERT_TRUE(emulator.ready());
  log_recorder log;
  auto cam = open_camera();
  ASSERT_TRUE(cam);
  EXPECT_TRUE(log.contains(log_level::warning, "Skipping short descriptor: subtype = 6"));
  EXPECT_TRUE(log.contains(log_level::warning, "Skipping short descriptor: subtype = 2"));
  EXPECT_TRUE(log.contains(log_level::warning, "Skipping short descriptor: subtype = 5"));
  EXPECT_FALSE(cam->videopipe.present) << "the lying unit is not bound";
  EXPECT_EQ(cam->terminal.id, terminal_id) << "the good terminal stays";
  EXPECT_EQ(cam->processing.id, processing_id) << "the good processing unit stays";
  std::size_t const before = emulator.requests("usb_control").size();
  EXPECT_EQ(cam->videopipe.eis.capability().info, 0);
  EXPECT_EQ(emulator.requests("usb_control").size(), before) << "nothing is sent to a refused unit";
}

}  // namespace
}  // namespace hvx::devices::uvc::testing
