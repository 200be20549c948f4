// The bridge's I2C pass-through to the codec behind it, on the emulated bridge's request log.
#include <gtest/gtest.h>

#include "common/util/fwu_clock.h"
#include "fwupdaters/headset_cable/tests/codec_bridge_fixture.h"
#include "fwupdaters/headset_cable/codec/i2c_bridge.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "platform/bus/client.hpp"
#include "platform/usb/usb_service.hpp"

namespace {

using json = nlohmann::json;

struct BehindTheBridge : codec_testing::EmulatedCodec {
  BehindTheBridge()
      : EmulatedCodec(json::array({codec_testing::codec(
            0x2B9A, {{"i2c_reads",
                      {{"0x18008004", "10ec5520"}, {"0x180082FC", "52525252"}, {"0x00000000", std::string(128, 'a')}}}})})) {}
  std::vector<json> i2c_writes(std::size_t from = 0) {
    std::vector<json> out;
    auto all = controls();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i]["request_type"] == 0x40 && all[i]["request"] == 0x3E) out.push_back(all[i]);
    return out;
  }
};

TEST_F(BehindTheBridge, ASectorEraseSendsItsOpcodeAndAddressLowByteFirst) {
  ASSERT_TRUE(rvc::RH_Open());
  const std::size_t before = emulator.requests("usb_control").size();
  ASSERT_EQ(rvc::EraseCodecFlashSector(0x5A, 0x012345), 0);
  const auto writes = i2c_writes(before);
  // Eight mailbox writes of five registers each; the fifth carries the word 0x45230120.
  ASSERT_EQ(writes.size(), 40u);
  EXPECT_EQ(writes[20]["data"], "00019510");  // register 1: the low half of 0x18009510
  EXPECT_EQ(writes[22]["data"], "00030120");
  EXPECT_EQ(writes[23]["data"], "00044523");
  EXPECT_EQ(writes[24]["data"], "00000003");
  EXPECT_EQ(writes[0]["value"], 0x2D);
  EXPECT_EQ(writes[0]["index"], 0x0200);
}

TEST_F(BehindTheBridge, AMemoryReadOfSixtyBytesKeepsTheWholeReply) {
  ASSERT_TRUE(rvc::RH_Open());
  std::uint8_t out[60] = {};
  ASSERT_TRUE(rvc::GetCodecFlashMemory(0, 0x5A, 0x00000000, 60, out));
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[59], 0xAA);
  const auto reads = emulator.requests("usb_control");
  EXPECT_EQ(reads.back()["length"], 64);
  EXPECT_EQ(reads.back()["value"], 0x012D);
  std::uint8_t too_long[61];
  EXPECT_FALSE(rvc::GetCodecFlashMemory(0, 0x5A, 0, 61, too_long));
}

TEST_F(BehindTheBridge, TheFacadesFlashReadOpensTheCodecForTheReadAndClosesItAfter) {
  rvc::iRvcLib lib;
  std::uint8_t out[60] = {};
  ASSERT_TRUE(lib.GetCodecFlashMem(0x5A, 0x00000000, 60, out));
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[59], 0xAA);
  EXPECT_EQ(controls().back()["value"], 0x012D);
  EXPECT_FALSE(rvc::RH_IsOpen());
  std::uint8_t too_long[61] = {};
  EXPECT_FALSE(lib.GetCodecFlashMem(0x5A, 0, 61, too_long));
  EXPECT_FALSE(rvc::RH_IsOpen());
}

TEST_F(BehindTheBridge, RegisterAccessLimitsAndAddresses) {
  ASSERT_TRUE(rvc::RH_Open());
  std::uint8_t data[61] = {};
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RsAudio_WriteMem_ALC4042(0x34, 0x12345678, data, 60, 4), 0);
  EXPECT_EQ(rvc::RsAudio_WriteMem_ALC4042(0x34, 0x12345678, data, 61, 4), -60);
  EXPECT_EQ(rvc::RsAudio_ReadMem_ALC4042(0x34, 0x1234, data, 1, 3), -61);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("RsAudio_WriteMem_ALC4042, buffer length is too long ... \n"), std::string::npos);
  EXPECT_NE(out.find("RsAudio_ReadMem_ALC4042, buffer length is too short ... \n"), std::string::npos);
  const auto w = i2c_writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ((std::vector<int>{w[0]["value"], w[0]["index"], w[0]["length"]}), (std::vector<int>{0x1A, 60 << 8, 64}));
  EXPECT_EQ(w[0]["data"].get<std::string>().substr(0, 8), "78563412");
}

TEST_F(BehindTheBridge, TheDspImageGoesOutInBurstsOfEightWords) {
  std::vector<std::uint8_t> image(100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::UpdateExtCodecFW(0x5A, image.data(), static_cast<std::uint32_t>(image.size())), 0);
  ::testing::internal::GetCapturedStdout();
  std::vector<json> bursts;
  for (const auto& c : i2c_writes())
    if ((c["value"].get<int>() >> 8) == 2) bursts.push_back(c);
  ASSERT_EQ(bursts.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bursts[i]["length"], 64);
  EXPECT_EQ(bursts[3]["length"], 8);
  // Address most significant first, then the word with its bytes reversed.
  EXPECT_EQ(bursts[0]["data"].get<std::string>().substr(0, 16), "7000000003020100");
  EXPECT_EQ(bursts[3]["data"], "7000006063626160");
}

}  // namespace
