// The codec library's layers against the emulated codec bridge, checked on the emulator's
// request log; the image record and progress estimate on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/util/fwu_clock.h"
#include "fwupdaters/headset_cable/tests/codec_bridge_fixture.h"
#include "fwupdaters/headset_cable/adapter.h"
#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "platform/bus/client.hpp"
#include "platform/usb/usb_service.hpp"

namespace {

using json = nlohmann::json;

using codec_testing::codec;

struct CodecBridge : codec_testing::EmulatedCodec {
  explicit CodecBridge(json devices = json::array({codec(0x2B9A)})) : EmulatedCodec(std::move(devices)) {}
  void open() { ASSERT_TRUE(rvc::RH_Open()); }
};

struct RomBridge : CodecBridge {
  RomBridge() : CodecBridge(json::array({codec(0x0BDA, {{"chip_id", "1f2e"}, {"wip_reads", -1}})})) {}
};

TEST_F(CodecBridge, OpeningFindsTheExtensionUnitAndTheChip) {
  open();
  EXPECT_EQ(rvc::g_UnitID, 4);
  EXPECT_EQ(rvc::g_UACDevID, 0xD010u);
  EXPECT_EQ(rvc::g_USB_I2CCTRL, 2u);
  EXPECT_EQ(rvc::g_Vid, 0x2B9A);
  EXPECT_NE(rvc::g_pinnedLocationId, 0u);
  char serial[1024];
  EXPECT_EQ(rvc::RtsFun_getUSBDeviceDesc_SerialNumberString(serial), 6);
  EXPECT_STREQ(serial, "MV0001");
}

// A hub whose BOS descriptor holds a Container ID, with the codec two ports below it; the hub
// comes first in the bus's order, as the open walks the devices.
json hub_and_codec() {
  std::string bos = "050f190001" "14100400";  // header: total 0x19, one capability; a Container ID
  bos += "00112233445566778899aabbccddeeff";
  json hub = {{"id", "bus-hub"}, {"kind", "usb"}, {"vendor_id", 0x05E3}, {"product_id", 0x0610}, {"ports", {2}},
              {"device_class", 9},
              {"control_responses", {{{"request_type", 0x80}, {"request", 6}, {"value", 0x0F00}, {"data", bos}}}}};
  json device = codec(0x2B9A);
  device["ports"] = {2, 1, 1};
  return json::array({hub, device});
}

struct BehindAHub : CodecBridge {
  BehindAHub() : CodecBridge(hub_and_codec()) {}
};

TEST_F(BehindAHub, TheHubsContainerIdIsFoundByTheDevicesLocation) {
  open();
  ASSERT_EQ(rvc::g_UsbHubContainerID.size(), 1u);
  std::uint8_t record[40] = {};
  ASSERT_TRUE(rvc::RH_AssignHubInfo(rvc::g_pinnedLocationId, record));
  EXPECT_EQ(record[20], 0x00);
  EXPECT_EQ(record[35], 0xFF);
  std::uint32_t location = 0;
  std::memcpy(&location, record + 36, 4);
  EXPECT_EQ(location, 0x01200000u);
  EXPECT_EQ(rvc::g_pinnedLocationId, 0x01211000u);
}

TEST_F(CodecBridge, TheConfigurationIsShownFieldByField) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RtsFun_ConfigurationDesc_Show(), -19);
  open();
  EXPECT_EQ(rvc::RtsFun_ConfigurationDesc_Show(), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error, RtsFun_ConfigurationDesc_Show, NOT any opened USB device!\n"), std::string::npos);
  EXPECT_NE(out.find("RtsFun_ConfigurationDesc_Show, numConfigDesc=1\nbLength              09\nbDescriptorType      02\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(rvc::RH_GetUSBAudioDevNumber(), 0);
}

TEST_F(CodecBridge, NoDeviceOpenSendsNothing) {
  std::uint8_t b[8] = {};
  EXPECT_EQ(rvc::RH_ReadMem(0xC2A8, b, 1), 0xE00002F0u);
  EXPECT_EQ(rvc::CExtUnitBase_ReadMem(0x1000, b, 8), 0xE00002F0u);
  EXPECT_TRUE(controls().empty());
}

TEST_F(CodecBridge, AnotherSerialIsNotOpened) {
  rvc::RH_SetSpecifiedSN("OTHER");
  EXPECT_FALSE(rvc::RH_Open());
  rvc::RH_SetSpecifiedSN("MV0001");
  EXPECT_TRUE(rvc::RH_Open());
}

TEST_F(CodecBridge, ChunkedFlashRequestsCarryTheHighAddressBitsInTheValue) {
  open();
  std::vector<std::uint8_t> buffer(0x1000);
  ASSERT_EQ(rvc::RH_ReadFlash_Cmd(0x12345, buffer.data(), 0x1000), 0u);
  ASSERT_EQ(rvc::RH_ReadFlash_expendAddr_5516(0x1A0000, buffer.data(), 16), 0u);
  const auto sent = controls();
  const json& cmd = sent[sent.size() - 2];
  EXPECT_EQ((std::vector<int>{cmd["request_type"], cmd["request"], cmd["value"], cmd["index"], cmd["length"]}),
            (std::vector<int>{0xC0, 0x2E, 0x0100, 0x2345, 0x1000}));
  EXPECT_EQ(sent.back()["value"], 0x1A00);
  EXPECT_EQ(rvc::flash_cmd_value(0x12345, 0x10000), 0x1100);
}

TEST_F(CodecBridge, ExtensionUnitDataMovesInEightByteBlocks) {
  open();
  const std::size_t before = controls().size();
  std::uint8_t serial[16] = {};
  ASSERT_EQ(rvc::uvcOTPRead(0x3F50, 16, serial), 0u);
  auto sent = controls_after(before);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["data"], "02d7503f10000000");
  EXPECT_EQ((std::vector<int>{sent[0]["request_type"], sent[0]["request"], sent[0]["value"], sent[0]["index"]}),
            (std::vector<int>{0x21, 0x01, 0x0A00, 0x0400}));
  EXPECT_EQ((std::vector<int>{sent[1]["request_type"], sent[1]["request"], sent[1]["value"]}),
            (std::vector<int>{0xA1, 0x81, 0x0B00}));

  // 13 bytes: two gets, the second fills bytes 8-12 only; 16 bytes written: two sets.
  std::uint8_t memory[16];
  std::fill(std::begin(memory), std::end(memory), 0xEE);
  const std::size_t mark = controls().size();
  ASSERT_EQ(rvc::CExtUnitBase_ReadMem(0xFE21, memory, 13), 0u);
  EXPECT_EQ(controls_after(mark).size(), 3u);
  EXPECT_EQ((std::vector<int>{memory[0], memory[1], memory[12], memory[13]}), (std::vector<int>{0x10, 0xD0, 0x00, 0xEE}));
  const std::size_t write_mark = controls().size();
  std::uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(rvc::CExtUnitBase_WriteMem(0x8000, data, 16), 0u);
  sent = controls_after(write_mark);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["data"], "0082008010000000");
  EXPECT_EQ(sent[2]["data"], "090a0b0c0d0e0f10");
}

TEST_F(CodecBridge, SectorEraseNeedsASectorAddress) {
  open();
  const std::size_t before = controls().size();
  EXPECT_EQ(rvc::CExtUnitBase_SpiSfErase4KSector(0x20800), 0x7FFFFFFDu);
  EXPECT_EQ(controls().size(), before);
  EXPECT_EQ(rvc::CExtUnitBase_SpiSfErase4KSector(0x21000), 0u);
  EXPECT_EQ(controls().back()["data"], "0205001000000200");
}

TEST_F(CodecBridge, LongI2CTransfersAreRefusedAbove64Bytes) {
  open();
  const std::size_t before = controls().size();
  std::uint8_t data[65] = {};
  EXPECT_EQ(rvc::CExtUnitBase_I2CLongWrite(0x5A, 0x8123, 0, 65, data), 0xE00002C2u);
  EXPECT_EQ(rvc::CExtUnitBase_I2CLongRead(0x5A, 0x8123, 65, data), 0xE00002C2u);
  EXPECT_EQ(controls().size(), before);
  // A short write clears bit 15 of the register address; a 64-byte one keeps it.
  rvc::CExtUnitBase_I2CLongWrite(0x5A, 0x8123, 0, 10, data);
  EXPECT_EQ(controls_after(before).front()["data"], "00b023010a005a00");
  const std::size_t mark = controls().size();
  rvc::CExtUnitBase_I2CLongWrite(0x5A, 0x8123, 0, 64, data);
  EXPECT_EQ(controls_after(mark).front()["data"], "00b0238140005a00");
}

TEST_F(CodecBridge, AFailedDataGetReadsTheStatusBlockAndResetsTheCommandInterface) {
  open();
  ASSERT_TRUE(emulator.command({{"cmd", "personality"}, {"device", "codec"}, {"action", "stall_next_data"}})["ok"]);
  const std::size_t before = controls().size();
  std::uint8_t out[16] = {};
  EXPECT_NE(rvc::uvcOTPRead(0x3F50, 16, out), 0u);
  const auto sent = controls_after(before);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ((std::vector<int>{sent[2]["request_type"], sent[2]["request"], sent[2]["value"], sent[2]["length"]}),
            (std::vector<int>{0xA1, 0x81, 0x0A00, 8}));
  EXPECT_EQ(sent[3]["data"], "ff00000000000000");
}

TEST_F(RomBridge, ChipIdFromTheHighNibbles) {
  open();
  EXPECT_EQ(rvc::RH_GetDevId(), 0x2010u);
}

TEST_F(RomBridge, AWriteInProgressBitThatNeverClearsTimesOut) {
  open();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(rvc::RtsFun_DisableWriteProtect());
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::size_t polls = 0;
  for (const auto& c : controls())
    if (c["request_type"] == 0xC0 && c["request"] == 0x30) ++polls;
  EXPECT_EQ(polls, 21u);  // the first read and 20 polls
  EXPECT_NE(out.find("Waiting Time Out\n"), std::string::npos);
  EXPECT_NE(out.find("Waiting for failed\n"), std::string::npos);
  // The chip's write-protect pins (0x0516/0x0522, bit 1) and its SPI routing first.
  bool pins = false;
  for (const auto& c : controls())
    if (c["request"] == 0x24 && c["index"] == 0x0522 && c.value("data", "") == "02") pins = true;
  EXPECT_TRUE(pins);
}

TEST_F(CodecBridge, TheSignatureCheckStartsOncePerProcess) {
  open();
  EXPECT_EQ(rvc::RH_ECDSA_check_start(), 0);
  EXPECT_EQ(rvc::RH_ECDSA_check_start(), 0);
  std::size_t starts = 0;
  for (const auto& c : controls())
    if (c["request"] == 0x70 && c["request_type"] == 0x40) {
      ++starts;
      EXPECT_EQ(c["value"], 0x0105);
    }
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(rvc::RH_ECDSA_check_status(), 1);
  EXPECT_EQ(rvc::RH_ECDSA_check_status(), 2);
}

TEST_F(CodecBridge, OtpVersionNeedsAnEightByteBuffer) {
  open();
  rvc::iRvcLib lib;
  std::uint8_t buffer[8];
  const std::size_t before = controls().size();
  EXPECT_EQ(lib.GetOTPDevStatus(nullptr, buffer, 7), -22);
  EXPECT_EQ(controls().size(), before);
}

// Without a device: images refused by their kind.
struct ImageFile : ::testing::Test {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("codec_image_" + std::to_string(::getpid()));
  ~ImageFile() override { std::filesystem::remove(path); }
  void write(std::vector<std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  static std::vector<std::uint8_t> image(std::size_t length, bool dual_bank) {
    std::vector<std::uint8_t> b(length, 0x11);
    b[0xF008] = 0x50;
    b[0xF009] = 0x40;
    b[0x1018] = 0x10;  // product 0x0A01, nibbles swapped
    b[0x101A] = 0xA0;
    b[0x101C] = 0xA9;  // vendor 0x2B9A
    b[0x101E] = 0xB2;
    if (dual_bank) {
      b[0xF00F] = 0x03;
      b[0xF010] = 0x14;
      b[0xF011] = 0xA5;
    }
    return b;
  }
};

TEST_F(ImageFile, ADualBankImageOfAnotherLengthIsRefused) {
  rvc::reset_library_for_testing();
  rvc::iRvcLib lib;
  const struct {
    bool mark;
    int code;
  } cases[] = {{true, -14048}, {false, -14148}};
  for (const auto& c : cases) {
    write(image(0x18000, c.mark));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lib.UpdateFW_ALC5516(0x2B9A, 0x0A01, std::string("X"), path.string(), 1, 30), c.code);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" seconds\n"), std::string::npos);
    EXPECT_LT(lib.GetUpdateProgress(), 100);
  }
  write(image(0x20000, true));
  std::optional<std::string> identity;
  EXPECT_EQ(lib.GetVidPidFromFile(path.string(), identity), 0);
  EXPECT_EQ(identity, "VID_2B9A PID_0A01");
  EXPECT_EQ(lib.GetICTypeFromFile(path.string()), "4050");
}

TEST_F(ImageFile, AnImageOfAnotherIcTypeTakesTheIdsLastReadFromItsFile) {
  // An ALC4032 image of 0x10000 bytes: its identity is read as the adapter reads it, then the
  // update compares those ids and refuses the image by its kind, not by its ids.
  rvc::reset_library_for_testing();
  rvc::iRvcLib lib;
  auto b = image(0x10000, false);
  b[0xF008] = 0x32;
  write(b);
  std::optional<std::string> identity;
  ASSERT_EQ(lib.GetVidPidFromFile(path.string(), identity), 0);
  EXPECT_EQ(identity, "VID_2B9A PID_0A01");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lib.UpdateFW_ALC5516(0x2B9A, 0x0A01, std::string("X"), path.string(), 1, 30), -14148);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unknown the FW file!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("rfw:"), std::string::npos) << out;
  // Other ids than those of the file read last: refused by the ids.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lib.UpdateFW_ALC5516(0x2B9A, 0x0A02, std::string("X"), path.string(), 1, 30), -11048);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "rfw: (vid=2b9a pid=0a01), Parameters: (vid=2b9a pid=0a02)\n"),
            std::string::npos);
}

TEST_F(ImageFile, TheRecordNeedsAtLeast256Bytes) {
  rvc::FwInfo record;
  write(std::vector<std::uint8_t>(255, 0));
  EXPECT_FALSE(rvc::FwInit(&record, path.string()));
  write(std::vector<std::uint8_t>(256, 0));
  EXPECT_TRUE(rvc::FwInit(&record, path.string()));
  EXPECT_EQ(rvc::FwGetICType(nullptr), 0xFFFFFFFFu);
  std::vector<std::uint8_t> b(0x10000, 0);
  b[0xF008] = 0x08;
  b[0xF009] = 0x40;
  b[0x101C] = 0x12;
  b[0x101E] = 0x34;
  rvc::FwInitFromBuffer(&record, b.data(), static_cast<std::int32_t>(b.size()));
  EXPECT_EQ(rvc::FwGetICType(&record), 0x4008u);
  rvc::Fw_GetVidPid(&record);
  EXPECT_EQ(record.vid, 0x4321);
}

TEST(VersionBlock, FormatsItsSixFields) {
  const std::uint8_t v[8] = {0x87, 0x65, 0x43, 0x21, 0x0F, 0xED, 0xCB, 0xA9};
  EXPECT_EQ(rvc::format_version_block(v), "8.765.4321-0FED.CBA9");
}

TEST(DspIdentification, ReadsReversedGroupsUpToTheZero) {
  std::vector<std::uint8_t> data(80, 0);
  const std::string text = "ALC5514_Quistravo";
  for (std::size_t i = 0; i < text.size(); ++i) data[40 + (i / 8) * 8 + 7 - i % 8] = static_cast<std::uint8_t>(text[i]);
  EXPECT_EQ(rvc::dsp_identification(data, 40), text);
  rvc::iRvcLib lib;
  EXPECT_EQ(lib.VerifyDSPBin("ALC5514_Quistravo", data, 40), 0);
  data.resize(56);  // ends before the zero
  EXPECT_EQ(rvc::dsp_identification(data, 40), std::nullopt);
  EXPECT_EQ(lib.VerifyDSPBin("ALC5514_Quistravo", data, 40), -48);
}

TEST(HubTable, TheBosWalkStaysInsideTheDescriptorAndTheTable) {
  auto container = [](std::uint8_t fill) {
    std::vector<std::uint8_t> c = {20, 0x10, 4, 0};
    c.insert(c.end(), 16, fill);
    return c;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> caps;
    int count;
    std::size_t expected;
  } cases[] = {
      {"two container ids", [&] { auto a = container(1); auto b = container(2); a.insert(a.end(), b.begin(), b.end()); return a; }(), 2, 2},
      {"a capability of length 0 ends the walk", [&] { auto a = container(1); a.insert(a.end(), {0, 0x10, 4}); auto b = container(2); a.insert(a.end(), b.begin(), b.end()); return a; }(), 3, 1},
      {"a length past the total ends the walk", [&] { auto a = container(1); a[0] = 200; return a; }(), 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bos = {5, 0x0F, 0, 0, static_cast<std::uint8_t>(c.count)};
    bos.insert(bos.end(), c.caps.begin(), c.caps.end());
    bos[2] = static_cast<std::uint8_t>(bos.size());
    bos[3] = static_cast<std::uint8_t>(bos.size() >> 8);
    std::vector<rvc::hub_container_id> table;
    rvc::collect_container_ids(bos, 0x01200000, table);
    EXPECT_EQ(table.size(), c.expected) << c.what;
  }
  // More Container IDs than the table holds: the first 50 are kept.
  std::vector<std::uint8_t> bos = {5, 0x0F, 0, 0, 60};
  for (int i = 0; i < 60; ++i) {
    auto c = container(static_cast<std::uint8_t>(i));
    bos.insert(bos.end(), c.begin(), c.end());
  }
  bos[2] = static_cast<std::uint8_t>(bos.size());
  bos[3] = static_cast<std::uint8_t>(bos.size() >> 8);
  std::vector<rvc::hub_container_id> table;
  rvc::collect_container_ids(bos, 0x01200000, table);
  ASSERT_EQ(table.size(), 50u);
  EXPECT_EQ(table[49].container_id[0], 49);
}

TEST(Progress, NeverShowsAFullBarBeforeTheEnd) {
  rvc::reset_control_state_for_testing();
  ::testing::internal::CaptureStdout();
  rvc::showProgress(0.5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r 50% [" + std::string(30, '|') + std::string(30, ' ') + "]");
  rvc::set_update_predicted_time(8);
  EXPECT_EQ(rvc::predicted_time(), 5.0);
  ::testing::internal::CaptureStdout();
  rvc::timing_showProgress(true, false, 0);     // starts the clock
  rvc::timing_showProgress(true, false, 30.0);  // 30 s more than the predicted 5 s
  rvc::iRvcLib lib;
  EXPECT_EQ(lib.GetUpdateProgress(), 99);
  rvc::timing_showProgress(false, true, 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(lib.GetUpdateProgress(), 100);
  rvc::reset_control_state_for_testing();
}

TEST(AdapterProgress, ReportsEachChangeAndNeverZero) {
  hvx::fwu::clock::set_percent_for_testing(1);
  const std::vector<int> script = {0, 0, 15, 15, 40, 100};
  std::size_t next = 0;
  std::atomic<bool> running{true};
  std::vector<int> reported;
  hvx::adapter::implementation::poll_progress([&] { return script[std::min(next++, script.size() - 1)]; }, running,
                                              [&](int p) { reported.push_back(p); });
  EXPECT_EQ(reported, (std::vector<int>{15, 40, 100}));
  unsigned short vid = 0, pid = 0;
  EXPECT_TRUE(hvx::adapter::implementation::parse_fw_file_vid_pid("VID_2B9A PID_0A01", vid, pid));
  EXPECT_EQ((std::vector<int>{vid, pid}), (std::vector<int>{0x2B9A, 0x0A01}));
  EXPECT_FALSE(hvx::adapter::implementation::parse_fw_file_vid_pid("VID_2B9A", vid, pid));
  hvx::fwu::clock::reset_for_testing();
}

TEST(ChecksumTable, SumsTheBytesXoredWithTheTable) {
  std::vector<std::uint8_t> table(64);
  for (int i = 0; i < 64; ++i) table[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> bytes(130, 0xFF);
  std::uint16_t sum = 0;
  EXPECT_EQ(rvc::RT_RSA_calculate(bytes.data(), static_cast<std::uint32_t>(bytes.size()), sum, table), 0);
  std::uint32_t expected = 0;
  for (int i = 0; i < 130; ++i) expected += 0xFF ^ (i % 64);
  EXPECT_EQ(sum, static_cast<std::uint16_t>(expected));
}

}  // namespace

namespace {

TEST(ByteUtilities, HexDigitsMasksAndStringRuns) {
  EXPECT_TRUE(rvc::GF_IsHex('z'));  // every letter counts
  EXPECT_FALSE(rvc::GF_IsHex('-'));
  EXPECT_EQ((std::vector<int>{rvc::GF_Char2Hex('7'), rvc::GF_Char2Hex('b'), rvc::GF_Char2Hex('C'), rvc::GF_Char2Hex('#')}),
            (std::vector<int>{7, 11, 12, 0}));
  EXPECT_EQ(rvc::GF_Hex2Char(12), 'c');
  EXPECT_EQ(rvc::GF_Hex2Char(16), 0);
  std::uint8_t value = 0xA5;
  EXPECT_EQ(rvc::GF_GetMaskOffsetRight(0x30), 4);
  EXPECT_EQ(rvc::GF_GetMaskOffsetRight(0), 8);
  EXPECT_EQ(rvc::GF_GetMaskValue(&value, 0x30), 2);
  rvc::GF_SetMaskValue(&value, 0x30, 1);
  EXPECT_EQ(value, 0x95);
  std::uint8_t high = 0, low = 0;
  rvc::GF_Mask2Bits(0x3C, high, low);
  EXPECT_EQ((std::vector<int>{high, low}), (std::vector<int>{5, 2}));
  rvc::GF_Mask2Bits(0, high, low);
  EXPECT_EQ((std::vector<int>{high, low}), (std::vector<int>{0xFF, 0xFF}));

  std::uint8_t area[40] = {};
  rvc::FwInfo record;
  ASSERT_TRUE(rvc::FwSetDetailStrInfo(area, sizeof area, "HW1", "AP22", "X", &record));
  EXPECT_EQ(record.detail[1], "AP22");
  std::string a, b, c;
  rvc::FwGetDetailStrInfo(area, sizeof area, a, b, c);
  EXPECT_EQ((std::vector<std::string>{a, b, c}), (std::vector<std::string>{"HW1", "AP22", "X"}));
  EXPECT_FALSE(rvc::FwSetDetailStrInfo(area, sizeof area, std::string(20, 'a'), std::string(10, 'b'), ""));

  std::uint8_t id[16];
  ASSERT_TRUE(rvc::FwSetContainerID(id, "{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  std::string text;
  rvc::FwGetContainerID(id, text);
  EXPECT_EQ(text, "{00112233-4455-6677-8899-aabbccddeeff}");
}

TEST_F(CodecBridge, AResetOfAnotherKindSendsNothing) {
  open();
  const std::size_t before = controls().size();
  EXPECT_EQ(rvc::Vendor2_Reset(0, 6), 0x80000003u);
  EXPECT_EQ(rvc::RsAudio_4044_52_SetSPITarget(8), -45);
  EXPECT_EQ(controls().size(), before);
  EXPECT_EQ(rvc::UVC_ResetToRom(0, 10), 0);
  const auto sent = controls_after(before);
  ASSERT_EQ(sent.size(), 3u);  // the chip id, 0xFF92 := 1, the reset 0x40 0x22
  EXPECT_EQ((std::vector<int>{sent[1]["request"], sent[1]["index"]}), (std::vector<int>{0x24, 0xFF92}));
  EXPECT_EQ((std::vector<int>{sent[2]["request_type"], sent[2]["request"]}), (std::vector<int>{0x40, 0x22}));
}

}  // namespace
