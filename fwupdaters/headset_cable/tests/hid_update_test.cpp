// Firmware updates over the vendor HID interface, against the emulated codec HID device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/util/fwu_clock.h"
#include "emulator_process.hpp"
#include "fwupdaters/headset_cable/codec/hid_update.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "platform/bus/client.hpp"
#include "platform/devices/hex.hpp"
#include "platform/hid/hid_service.hpp"

namespace {

using json = nlohmann::json;

// Usage page 0xFF53 / 0x0404 (or 0xFFC0 / 0x0001), report id 6: 71 bytes of input and output,
// 520 bytes of feature.
std::string report_descriptor(std::uint16_t page, std::uint16_t usage) {
  char head[32];
  std::snprintf(head, sizeof head, "06%02x%02x0a%02x%02xa101", page & 0xFF, page >> 8, usage & 0xFF, usage >> 8);
  return std::string(head) + "8506750815002600ff" "9547" "0901" "8102" "0901" "9102" "960802" "0901" "b102" "c0";
}

json hid_entry(const std::string& id, std::uint16_t page, std::uint16_t usage, json codec = json::object(), int pid = 0x0A01) {
  return {{"id", id}, {"kind", "hid"}, {"vendor_id", 0x2B9A}, {"product_id", pid}, {"ports", {3}}, {"serial", "MV0001"},
          {"report_descriptor", report_descriptor(page, usage)}, {"personality", "codec_hid"}, {"codec_hid", codec}};
}

struct CodecHid : ::testing::Test {
  explicit CodecHid(json devices) : emulator(json{{"devices", devices}}) {
    hvx::fwu::clock::set_percent_for_testing(1);
    rvc::reset_library_for_testing();
    rvc::set_hid_service_for_testing(
        hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator.bus_path())));
  }
  ~CodecHid() override {
    rvc::set_hid_service_for_testing(nullptr);
    std::filesystem::remove(path);
    hvx::fwu::clock::reset_for_testing();
  }
  void write(std::size_t size) {
    image.resize(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<long>(size));
  }
  std::string received(const std::string& device) {
    const auto dump = std::filesystem::temp_directory_path() / ("codec_hid_dump_" + std::to_string(::getpid()));
    emulator.command({{"cmd", "personality"}, {"device", device}, {"action", "dump_firmware"}, {"file", dump.string()}});
    std::ifstream in(dump, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(dump);
    return bytes;
  }
  hvx::testing::emulator_process emulator;
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("codec_hid_" + std::to_string(::getpid()) + ".bin");
  std::vector<std::uint8_t> image;
};

struct HidVariant : CodecHid {
  HidVariant() : CodecHid(json::array({hid_entry("codec-other", 0xFF00, 0x0001), hid_entry("hid", 0xFF53, 0x0404)})) {}
};
struct QuietHid : CodecHid {
  QuietHid() : CodecHid(json::array({hid_entry("hid", 0xFF53, 0x0404, {{"erase_ack", false}, {"content_status", 0}})})) {}
};
struct SsVariant : CodecHid {
  SsVariant() : CodecHid(json::array({hid_entry("ss", 0xFFC0, 0x0001, {{"content_status", 0}})})) {}
};

TEST_F(HidVariant, An130ByteImageGoesOutInThreePackets) {
  write(130);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(rvc::HIDOpenDevice(0, 0), 0);
  EXPECT_EQ(rvc::HIDUpdateFw(path.string()), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Usage (ff00,1) NOT match to (ff53,404).. Skip.\n"), std::string::npos) << out;
  std::vector<std::string> packets;
  for (const auto& r : emulator.requests("hid_output")) packets.push_back(r["data"]);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[0].substr(0, 4), "06a2");
  const char* heads[] = {"06a40000000044", "06a44000000044", "06a48000000006"};  // offset, length + 4
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[1 + i].substr(0, 14), heads[i]);
    EXPECT_EQ(packets[1 + i].size(), 144u);
  }
  EXPECT_EQ(packets[4].substr(0, 4), "06a6");
  for (const char* line : {"Successfully sent 1 content packets (33.3% complete)\n",
                           "Successfully sent 2 content packets (66.7% complete)\n",
                           "Successfully sent 3 content packets (100.0% complete)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(received("hid"), std::string(image.begin(), image.end()));
}

TEST_F(QuietHid, AMissingEraseAnswerAndAContentErrorDoNotStopTheUpdate) {
  write(100);
  ASSERT_EQ(rvc::HIDOpenDevice(0x2B9A, 0x0A01), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::HIDUpdateFw(path.string()), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HID: Failed of hid_read after chip-erase, hr=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tHID: FW Update not Completed due to content response error=0x0 in sequence 1\n"), std::string::npos);
  EXPECT_EQ(emulator.requests("hid_output").size(), 4u);
}

TEST_F(SsVariant, AContentErrorEndsTheUpdate) {
  write(1000);
  ASSERT_EQ(rvc::ss_open_hid_device(0, 0), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::ss_enter_bootloader(), 0);
  EXPECT_EQ(rvc::ss_update_Fw_main(path.string()), 62);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nSS: FW Update not Completed due to content response error=0x0 in sequence 0\n"), std::string::npos) << out;
  const auto features = emulator.requests("hid_set_feature");
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0]["data"].get<std::string>().size(), 2u * 521);
  EXPECT_EQ(features[0]["data"].get<std::string>().substr(0, 18), "06a4000402" "00000000");
}

TEST_F(HidVariant, AMissingOrEmptyImageIsMinus2AndNothingIsSent) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(rvc::HIDOpenDevice(0x2B9A, 0x0A01), 0);
  EXPECT_EQ(rvc::HIDUpdateFw(path.string()), -2);
  write(0);
  EXPECT_EQ(rvc::HIDUpdateFw(path.string()), -2);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(emulator.requests("hid_output").empty());
}

TEST_F(HidVariant, NoDeviceOpenIsMinus19) {
  rvc::HIDCloseDevice();
  EXPECT_EQ(rvc::HIDUpdateFw(path.string()), -19);
  EXPECT_EQ(rvc::HIDOpenDevice(0x1234, 0x5678), -19);
}

}  // namespace
