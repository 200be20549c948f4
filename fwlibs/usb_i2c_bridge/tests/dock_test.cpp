// The bridge library against the emulated Realtek hub, billboard and dock HID function over the
// device bus: discovery, the hub updates over USB and HID, the PD updates, the HID I2C channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "bridge_state.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/paths.h"
#include "emulator_process.hpp"
#include "iUsbI2cBridge.h"
#include "platform/devices/hex.hpp"

namespace {

using json = nlohmann::json;
using bytes = std::vector<std::uint8_t>;

constexpr int realtek = 0x0BDA;
constexpr int maker = 0x2B9A;
constexpr std::uint32_t hub_location = 0x01200000;  // bus 1, port 2

json hub_entry(json rts, int speed = 2, std::vector<int> ports = {2}) {
  rts["function"] = "hub";
  return {{"id", "hub"},     {"kind", "usb"},           {"vendor_id", realtek}, {"product_id", 0x5411},
          {"ports", ports},  {"speed", speed},          {"device_class", 9},    {"personality", "rts_dock"},
          {"reboot_ms", 150}, {"rts_dock", std::move(rts)}};
}

// A vendor collection of 192-byte input and output reports without report ids.
std::string dock_report_descriptor() {
  return "0600ff0901a101"
         "15002600ff7508"
         "95c00901"
         "8102"
         "95c00902"
         "9102"
         "c0";
}

json hid_entry(json rts, std::vector<int> ports = {3}) {
  rts["function"] = "hid";
  return {{"id", "dockhid"},   {"kind", "hid"},      {"vendor_id", maker},
          {"product_id", 0x0401}, {"ports", ports},  {"report_descriptor", dock_report_descriptor()},
          {"personality", "rts_dock"}, {"reboot_ms", 150}, {"rts_dock", std::move(rts)}};
}

// An image whose bytes differ from piece to piece; byte 0x7EF3 marks a dual-bank image.
bytes image_of(std::size_t length, bool dual_bank) {
  bytes image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + i / 4096) & 0xFF);
  if (length > 0x7EF3) image[0x7EF3] = dual_bank ? 0x80 : 0x00;
  return image;
}

struct progress_log {
  std::vector<int> values;
  static void record(void* context, std::uint8_t percent) {
    static_cast<progress_log*>(context)->values.push_back(percent);
  }
};

class dock_test : public hvx::testing::cadro_root_test {
 protected:
  void start(json devices, int time_percent = 10) {
    hvx::testing::write_file(hvx::util::paths::features_file(),
                             "fwu_time_percent = " + std::to_string(time_percent) + "\n");
    emulator = std::make_unique<hvx::testing::emulator_process>(json{{"devices", std::move(devices)}});
    ASSERT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    ASSERT_EQ(SetLogPath(root().c_str(), 1), 1);
    ASSERT_EQ(Init(), 1);
  }
  void TearDown() override {
    Deinit();
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    cadro_root_test::TearDown();
  }

  // The vendor requests the emulator received since the last call, as (type, request, value,
  // index, length) with the data of OUT requests.
  struct control {
    int type, request, value, index, length;
    bytes data;
  };
  std::vector<control> controls() {
    std::vector<control> out;
    for (const auto& r : emulator->requests("usb_control"))
      out.push_back({r["request_type"], r["request"], r["value"], r["index"], r["length"],
                     hvx::platform::from_hex(r.value("data", std::string())).value_or(bytes{})});
    emulator->command({{"cmd", "requests"}, {"clear", true}});
    return out;
  }
  std::vector<bytes> hid_outputs() {
    std::vector<bytes> out;
    for (const auto& r : emulator->requests("hid_output"))
      out.push_back(hvx::platform::from_hex(r["data"].get<std::string>()).value_or(bytes{}));
    emulator->command({{"cmd", "requests"}, {"clear", true}});
    return out;
  }
  bytes flash(const std::string& device) {
    const auto file = root() / (device + ".flash");
    auto answer = emulator->command({{"cmd", "personality"}, {"device", device}, {"action", "dump_firmware"},
                                     {"file", file.string()}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    const std::string text = hvx::testing::read_file(file);
    return bytes(text.begin(), text.end());
  }
  json state_of(const std::string& device) {
    return emulator->command({{"cmd", "personality"}, {"device", device}, {"action", "state"}});
  }
  void open(int type, std::uint32_t location) {
    ASSERT_EQ(OpenDevice(type, static_cast<int>(location)), 1);
    controls();
  }

  std::unique_ptr<hvx::testing::emulator_process> emulator;
};

// Bank b's segment k lies at (2k + b) × 64 KiB of a dual-bank hub's flash.
bytes bank_of(const bytes& flash, int bank, std::size_t length) {
  bytes out;
  for (std::size_t k = 0; out.size() < length; ++k) {
    const std::size_t at = (2 * k + bank) * 0x10000;
    const std::size_t n = std::min<std::size_t>(0x10000, length - out.size());
    out.insert(out.end(), flash.begin() + static_cast<long>(at), flash.begin() + static_cast<long>(at + n));
  }
  return out;
}

TEST_F(dock_test, lists_at_most_48_devices_and_leaves_the_arrays_rest_alone) {
  json devices = json::array();
  for (int i = 0; i < 49; ++i)
    devices.push_back({{"id", "h" + std::to_string(i)}, {"kind", "hid"}, {"vendor_id", maker}, {"product_id", 0x0400 + i},
                       {"ports", {i / 15 + 1, i % 15 + 1}}, {"usages", {{0xFF00, 1}}}});
  start(devices);
  constexpr int guard = 0x7777;
  std::vector<int> types(52, guard), locations(52, guard), pids(52, guard), vids(52, guard);
  EXPECT_EQ(ListAvailableDevices(types.data(), locations.data(), pids.data(), vids.data()), 48);
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(types[i], 1);
    EXPECT_EQ(vids[i], maker);
  }
  EXPECT_EQ(locations[0], 0x01110000);
  for (auto* a : {&types, &locations, &pids, &vids})
    for (int i = 48; i < 52; ++i) EXPECT_EQ((*a)[i], guard) << "entry " << i;
}

TEST_F(dock_test, lists_hubs_by_their_string_and_speed_and_billboards_by_their_class) {
  json billboard{{"id", "bb"}, {"kind", "usb"}, {"vendor_id", maker}, {"product_id", 0x0450}, {"ports", {4}},
                 {"speed", 1}, {"device_class", 0x11}, {"personality", "rts_dock"}, {"rts_dock", {{"function", "billboard"}}}};
  json lower = hub_entry({{"string", "rt hub"}}, 3, {5});
  lower["id"] = "lower";
  json longer = hub_entry({{"string", "RT HUB2"}}, 2, {6});
  longer["id"] = "longer";
  json hub_class = billboard;
  hub_class["id"] = "hubclass";
  hub_class["ports"] = {7};
  hub_class["device_class"] = 9;
  start({hub_entry({}), billboard, lower, longer, hub_class});
  std::vector<int> types(48), locations(48), pids(48), vids(48);
  ASSERT_EQ(ListAvailableDevices(types.data(), locations.data(), pids.data(), vids.data()), 3);
  std::set<std::tuple<int, int, int>> listed;
  for (int i = 0; i < 3; ++i) listed.insert({locations[i], types[i], pids[i]});
  EXPECT_EQ(listed, (std::set<std::tuple<int, int, int>>{
                        {0x01200000, 2, 0x5411}, {0x01400000, 4, 0x0450}, {0x01500000, 3, 0x5411}}));
}

TEST_F(dock_test, a_single_bank_hub_in_flash_code_is_written_from_its_rom_code) {
  start({hub_entry({{"code", "flash"}, {"rom_product_id", 0x5400}})});
  open(2, hub_location);
  const bytes image = image_of(0x10000, false);
  progress_log progress;
  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), progress_log::record, &progress), 0u);

  EXPECT_EQ(emulator->requests("usb_open").size(), 2u) << "reopened after each reset";
  std::vector<int> order;
  std::size_t first_write = 0;
  const auto sent = controls();
  for (const auto& c : sent) {
    if (c.type == 0x40 && (c.request == 0x00 || c.request == 0xF8 || c.request == 0xE8 || c.request == 0xE9) &&
        (order.empty() || order.back() != c.request))
      order.push_back(c.request);
    if (c.type == 0x40 && c.request == 0xC8 && first_write == 0) first_write = static_cast<std::size_t>(c.length);
  }
  EXPECT_EQ(order, (std::vector<int>{0x00, 0xF8, 0xE8, 0xE9})) << "reset into ROM code, flash mode, erase, reset";
  EXPECT_EQ(first_write, 4096u);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const control& c) { return c.type == 0xC0 && c.request == 0xD8; }),
            16);
  const bytes f = flash("hub");
  EXPECT_EQ(bytes(f.begin(), f.begin() + 0x10000), image);
  EXPECT_EQ(state_of("hub")["code"], "flash");

  ASSERT_GE(progress.values.size(), 5u);
  EXPECT_EQ(progress.values.front(), 10);
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
  EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 46), progress.values.end());
  EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 82), progress.values.end());
  EXPECT_EQ(progress.values[progress.values.size() - 2], 92);
  EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(dock_test, a_dual_bank_hub_in_flash_code_writes_its_other_bank_without_a_reset) {
  start({hub_entry({{"code", "flash"}, {"dual_bank", true}})});
  open(2, hub_location);
  const bytes image = image_of(0x10000, true);
  progress_log progress;
  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), progress_log::record, &progress), 0u);
  const auto sent = controls();
  auto first = [&](int request) {
    return std::find_if(sent.begin(), sent.end(), [&](const control& c) { return c.type == 0x40 && c.request == request; });
  };
  ASSERT_NE(first(0xE8), sent.end());
  EXPECT_EQ(first(0xE8)->value, 0x100);
  EXPECT_EQ(first(0xE8)->index, 0);
  EXPECT_EQ(first(0x00), sent.end()) << "no reset into ROM code";
  EXPECT_LT(first(0xE8) - sent.begin(), first(0xE9) - sent.begin());
  EXPECT_EQ(state_of("hub")["active_bank"], 1) << "the new bank runs after the reset into flash code";
  EXPECT_EQ(bank_of(flash("hub"), 1, image.size()), image);
}

TEST_F(dock_test, a_dual_bank_image_in_rom_code_is_read_back_from_its_segments) {
  start({hub_entry({{"code", "rom"}, {"dual_bank", true}})});
  open(2, hub_location);
  const bytes image = image_of(0x20000, true);
  progress_log progress;
  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), progress_log::record, &progress), 0u);
  std::vector<std::uint32_t> reads;
  for (const auto& c : controls())
    if (c.type == 0xC0 && c.request == 0xD8) reads.push_back(static_cast<std::uint32_t>(c.value | c.index << 16));
  ASSERT_EQ(reads.size(), 32u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(reads[i], i * 0x1000);
  EXPECT_EQ(reads[16], 0x20000u);
  EXPECT_EQ(reads[31], 0x2F000u);
  EXPECT_EQ(bank_of(flash("hub"), 0, image.size()), image);
  EXPECT_EQ(progress.values.front(), 10);
  EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 46), progress.values.end());
  EXPECT_NE(std::find(progress.values.begin(), progress.values.end(), 82), progress.values.end());
  EXPECT_EQ(std::vector<int>(progress.values.end() - 2, progress.values.end()), (std::vector<int>{92, 100}));
}

TEST_F(dock_test, a_hub_that_validates_skips_the_read_back_and_one_that_refuses_is_erased) {
  start({hub_entry({{"code", "flash"}, {"dual_bank", true}, {"validates", true}, {"refuse_validation", true}})});
  open(2, hub_location);
  const bytes image = image_of(0x10000, true);
  progress_log progress;
  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), progress_log::record, &progress), 0xA23Au);
  const auto sent = controls();
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const control& c) { return c.request == 0xD8; }));
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const control& c) { return c.type == 0x40 && c.request == 0xD9; }));
  EXPECT_EQ(bank_of(flash("hub"), 1, image.size()), bytes(image.size(), 0xFF)) << "the rejected bank is erased";
}

TEST_F(dock_test, refusals_come_before_any_request) {
  start({hub_entry({}), hid_entry({})});
  const bytes image = image_of(0x10000, false);
  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), progress_log::record, nullptr), 11u) << "nothing opened";
  open(2, hub_location);
  progress_log progress;
  EXPECT_EQ(UpdateHubFw(image.data(), 255, progress_log::record, &progress), 0xA230u);
  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), nullptr, nullptr), 0xA236u);
  EXPECT_EQ(UpdateBBPDFw(image.data(), image.size(), progress_log::record, &progress), 9u);
  std::uint8_t data[4] = {};
  EXPECT_EQ(ReadHIDI2C(0x31, 1, data, 1, 0x3A, 0), 0);
  EXPECT_TRUE(controls().empty());
  EXPECT_TRUE(progress.values.empty());
}

TEST_F(dock_test, the_hid_function_takes_whole_128_byte_pieces) {
  start({hid_entry({{"validates", true}})});
  open(1, 0x01300000);
  const bytes image = image_of(1024, false);
  progress_log progress;
  EXPECT_EQ(UpdateHubFw(image.data(), 1000, progress_log::record, &progress), 0xA230u);
  EXPECT_TRUE(hid_outputs().empty()) << "nothing is sent for an image with a rest";

  EXPECT_EQ(UpdateHubFw(image.data(), image.size(), progress_log::record, &progress), 0u);
  std::vector<bytes> writes;
  bool verified = false;
  for (const auto& r : hid_outputs()) {
    ASSERT_EQ(r.size(), 192u);
    if (r[0] == 0x40 && r[1] == 0xC8) writes.push_back(r);
    if (r[0] == 0x40 && r[1] == 0xD9) verified = true;
  }
  ASSERT_EQ(writes.size(), 8u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i][2] | writes[i][3] << 8, static_cast<int>(i * 128));
    EXPECT_EQ(writes[i][6], 128);
    EXPECT_EQ(bytes(writes[i].begin() + 64, writes[i].end()),
              bytes(image.begin() + static_cast<long>(i * 128), image.begin() + static_cast<long>(i * 128 + 128)));
  }
  EXPECT_TRUE(verified);
  EXPECT_EQ(progress.values, (std::vector<int>{10, 80, 90, 100}));
  const bytes f = flash("dockhid");
  EXPECT_EQ(bytes(f.begin(), f.begin() + 1024), image);
}

TEST_F(dock_test, the_smbus_pd_update_writes_whole_units_and_succeeds_with_1) {
  start({hub_entry({{"smbus_pd", {{"slave", 0x2A}, {"version", {3, 4}}}}})});
  open(2, hub_location);
  EXPECT_EQ(GetPDfwVersion(0x2A), 0x0304);
  controls();
  const bytes image = image_of(1000, false);
  progress_log progress;
  EXPECT_EQ(UpdatePDFw(image.data(), image.size(), 0x2A, progress_log::record, &progress), 1u);
  int writes = 0;
  for (const auto& c : controls()) {
    if (c.type != 0x40 || c.request != 0xDC) continue;
    EXPECT_EQ(c.value & 0xFF, 0x2A);
    if (c.value >> 8 == 0x04) ++writes;
  }
  EXPECT_EQ(writes, 27) << "three units of nine writes";
  const auto st = state_of("hub");
  EXPECT_EQ(st["pd_written"], 768);
  EXPECT_TRUE(st["pd_running"].get<bool>());
  EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(dock_test, a_billboard_pd_is_written_at_the_bank_its_status_names) {
  json billboard{{"id", "bb"},  {"kind", "usb"},  {"vendor_id", realtek}, {"product_id", 0x5450}, {"ports", {4}},
                 {"speed", 1},  {"device_class", 0x11}, {"personality", "rts_dock"}, {"reboot_ms", 150},
                 {"rts_dock", {{"function", "billboard"}, {"bank", 1}, {"size", 4}, {"flags", 0x02}, {"version", {2, 9}}}}};
  start({billboard});
  open(4, 0x01400000);
  EXPECT_EQ(GetBBPDfwVersion(), 0x0209);
  EXPECT_EQ(IsBillboard(), 1);
  controls();
  bytes image = image_of(0x8000, false);
  progress_log progress;
  EXPECT_EQ(UpdateBBPDFw(image.data(), image.size(), progress_log::record, &progress), 0u);
  const auto sent = controls();
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const control& c) { return c.type == 0x40 && c.request == 0xE8; }))
      << "bit 1 of byte 13: no erase";
  const bytes f = flash("bb");
  const std::size_t base = 0x20000 - 4 * 8192;
  EXPECT_EQ(bytes(f.begin() + base, f.begin() + base + image.size()), image);
  EXPECT_EQ(progress.values.back(), 100);
}

TEST_F(dock_test, retrieves_the_speed_flag_and_the_chip_name) {
  json ss = hub_entry({{"ic", {0x04, 0x11, 0x01}}}, 3);
  json hs = hub_entry({}, 2, {6});
  hs["id"] = "hs";
  start({ss, hs});
  char text[256] = {};
  int super_speed = -1;
  open(3, hub_location);
  ASSERT_EQ(RetrieveDeviceInfo(text, 0, &super_speed), 1);
  EXPECT_EQ(super_speed, 1);
  EXPECT_STREQ(text, "Hub - USB\\VID_0BDA&PID_0411&Rev_0102 - Location 0x1200000");
  ASSERT_EQ(GetICVersion(text), 1);
  EXPECT_STREQ(text, "5411S");
  EXPECT_EQ(GetHubfwVersion(), 0x0102);
  open(2, 0x01600000);
  ASSERT_EQ(RetrieveDeviceInfo(text, 0, &super_speed), 1);
  EXPECT_EQ(super_speed, 0);
  ASSERT_EQ(GetICVersion(text), 1);
  EXPECT_STREQ(text, "5411");
  std::uint32_t location = 0;
  EXPECT_NE(GetLocationID(&location), 0);
  EXPECT_EQ(location, 0x01600000u);
}

TEST_F(dock_test, the_hid_i2c_channel_reaches_the_mst_chip) {
  start({hid_entry({{"mst", {{"version", {5, 3}}, {"busy_reads", 0}}}})});
  open(1, 0x01300000);
  const std::uint8_t update_mode = 0x03, get_version = 0x04;
  std::uint8_t status = 0;
  ASSERT_EQ(WriteHIDI2C(0x31, 1, &update_mode, 1, 0x6A, 0), 1);
  ASSERT_EQ(ReadHIDI2C(0x31, 1, &status, 1, 0x3A, 0), 1);
  EXPECT_EQ(status, 0x11);
  ASSERT_EQ(WriteHIDI2C(0x33, 1, &get_version, 1, 0x3A, 0), 1);
  std::uint8_t version[7] = {};
  ASSERT_EQ(ReadHIDI2C(0x00, 1, version, 7, 0x3A, 0), 1);
  EXPECT_EQ(version[2], 3);

  const auto outputs = hid_outputs();
  ASSERT_FALSE(outputs.empty());
  const bytes& write = outputs[outputs.size() - 4];  // the mode request
  EXPECT_EQ(bytes(write.begin(), write.begin() + 11), (bytes{0x40, 0xC6, 0x31, 0, 0, 0, 1, 0, 0x6A, 1, 0x80}));
  EXPECT_EQ(write[64], 0x03);
  bytes big(192, 0);
  EXPECT_EQ(WriteHIDI2C(0x34, 1, big.data(), 129, 0x3A, 0), 0);
  EXPECT_EQ(ReadHIDI2C(0x31, 1, big.data(), 192, 0x3A, 0), 1) << "a whole report is read";
  EXPECT_EQ(hid_outputs().size(), 1u) << "129 bytes are refused unsent";
}

TEST_F(dock_test, the_pd_channel_of_the_hid_function_gives_up_after_its_bound) {
  start({hid_entry({})}, 2);
  open(1, 0x01300000);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(rts::bridge::state().g_hub->PD_VdCmdEnable(1)) << "no PD answers on slave 0xAC";
  EXPECT_FALSE(rts::bridge::state().g_hub->Scalar_Set2ISPMode());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
}

}  // namespace

namespace {

class scalar_test : public dock_test {
 protected:
  void start_scalar(json scalar = json::object()) {
    start({hub_entry({{"scalar", std::move(scalar)}})});
    open(2, hub_location);
  }
};

TEST_F(scalar_test, writes_the_image_from_block_0_in_pieces_the_hubs_version_allows) {
  start_scalar();
  const bytes image = image_of(0x18000, false);
  progress_log progress;
  EXPECT_EQ(UpdateScalarFw(image.data(), image.size(), 0x1234, 0x5678, 0, 0, 0, progress_log::record, &progress), 0u);
  const bytes f = flash("hub");
  EXPECT_EQ(bytes(f.begin(), f.begin() + static_cast<long>(image.size())), image);
  EXPECT_EQ(progress.values.front(), 20);
  EXPECT_EQ(progress.values.back(), 100);
  std::size_t data_writes = 0;
  for (const auto& c : controls())
    if (c.type == 0x40 && c.request == 0xC6 && c.value == 0x70) {
      ++data_writes;
      EXPECT_EQ(c.length, 128) << "a hub of version 1.2 takes 128-byte pieces";
    }
  EXPECT_EQ(data_writes, image.size() / 128);
}

TEST_F(scalar_test, user_code_goes_to_its_blocks_with_its_mark_or_tag) {
  start_scalar();
  const bytes image = image_of(0x20000, false);
  progress_log progress;
  EXPECT_EQ(UpdateScalarFw(image.data(), image.size(), 0, 0, 1, 2, 2, progress_log::record, &progress), 0u);
  bytes f = flash("hub");
  EXPECT_EQ(bytes(f.begin() + 0x20000, f.begin() + 0x40000), image);
  EXPECT_EQ(bytes(f.begin() + 0x1FF8FE, f.begin() + 0x1FF900), (bytes{0xAA, 0x55})) << "the user-code mark";

  EXPECT_EQ(UpdateScalarFwWithTag(image.data(), 0x10000, 0, 0, 1, 2, 2, 0x5A, progress_log::record, &progress), 0xA231u)
      << "a user-code image of one block is too short with a tag";
  EXPECT_EQ(UpdateScalarFwWithTag(image.data(), image.size(), 0, 0, 1, 4, 2, 0x5A, progress_log::record, &progress), 0u);
  f = flash("hub");
  EXPECT_EQ(bytes(f.begin() + 0x40000, f.begin() + 0x60000), image) << "each written block's CRC was checked";
  EXPECT_EQ(bytes(f.begin() + 0x1F000, f.begin() + 0x1F002), (bytes{0x5A, 0x55})) << "the ISP area tag";
}

TEST_F(scalar_test, a_block_that_is_not_blank_after_its_erase_fails_the_initialisation) {
  start_scalar({{"bad_block", 0}});
  const bytes image = image_of(0x10000, false);
  progress_log progress;
  EXPECT_EQ(UpdateScalarFw(image.data(), image.size(), 0, 0, 0, 0, 0, progress_log::record, &progress), 0xA228u);
  EXPECT_EQ(UpdateScalarFw(image.data(), 0, 0, 0, 0, 0, 0, progress_log::record, &progress), 0xA231u);
}

}  // namespace
