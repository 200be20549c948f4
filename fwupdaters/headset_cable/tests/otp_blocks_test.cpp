// The OTP's block table, appends with their repairs and the OTP programming flow, against the
// emulated codec's OTP.
#include <gtest/gtest.h>

#include "fwupdaters/headset_cable/codec/extension_unit.h"
#include "fwupdaters/headset_cable/codec/fw_image.h"
#include "fwupdaters/headset_cable/codec/otp_blocks.h"
#include "fwupdaters/headset_cable/tests/codec_bridge_fixture.h"
#include "platform/devices/hex.hpp"

namespace {

using codec_testing::codec;
using json = nlohmann::json;
using bytes = std::vector<std::uint8_t>;

bytes vd_table(const std::vector<std::array<int, 3>>& entries) {
  bytes t(80, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [flag, start, length] = entries[i];
    t[5 * i] = static_cast<std::uint8_t>(start >> 8);
    t[5 * i + 1] = static_cast<std::uint8_t>(start);
    t[5 * i + 2] = static_cast<std::uint8_t>(length >> 8);
    t[5 * i + 3] = static_cast<std::uint8_t>(length);
    t[5 * i + 4] = static_cast<std::uint8_t>(flag);
  }
  return t;
}

struct Otp : codec_testing::EmulatedCodec {
  explicit Otp(json bridge) : EmulatedCodec(json::array({codec(0x2B9A, std::move(bridge))})) {
    EXPECT_TRUE(rvc::RH_Open());
  }
  std::size_t otp_writes() {
    std::size_t n = 0;
    for (const auto& c : controls())
      if (c.value("data", "").rfind("0297", 0) == 0) ++n;
    return n;
  }
  bytes otp(std::uint16_t address, std::uint16_t length) {
    bytes out(length);
    EXPECT_EQ(rvc::uvcOTPRead(address, length, out.data()), 0u);
    return out;
  }
};

struct TwoBlocks : Otp {
  TwoBlocks() : Otp({{"otp_table", hvx::platform::to_hex(vd_table({{0x55, 0x0000, 0x1200}, {0xAA, 0x1200, 0x0100}}))}}) {}
};
struct FullTable : Otp {
  FullTable()
      : Otp({{"otp_table", hvx::platform::to_hex(vd_table(std::vector<std::array<int, 3>>(16, {0xFF, 0x0100, 0x0010})))}}) {}
};
struct NearlyFull : Otp {
  NearlyFull() : Otp({{"otp_table", hvx::platform::to_hex(vd_table({{0x55, 0x0000, 0x3F00}}))}}) {}
};
struct Locked : Otp {
  Locked() : Otp({{"memory", {{"0xFD0C", 8}}}}) {}
};
struct Blank : Otp {
  Blank() : Otp(json::object()) {}
};
struct WeakCell : Otp {
  WeakCell() : Otp({{"otp_fails", {0x0014}}}) {}
};

TEST_F(TwoBlocks, TheNewestEntryAndTheEntriesLeft) {
  std::uint32_t address = 0, length = 0, remaining = 0;
  ASSERT_EQ(rvc::MP_OTPCheckUsedStatus(address, length, remaining), 0);
  EXPECT_EQ((std::vector<std::uint32_t>{address, length, remaining}), (std::vector<std::uint32_t>{0x1200, 0x0100, 14}));
  EXPECT_EQ(rvc::MP_OTPGetRemainVDBlock(), 14u);
  EXPECT_EQ(rvc::MP_OTPGetCodeSizeEx(), 0x100u);
  EXPECT_EQ(rvc::MP_OTPGetCodeAddrEx(0x1200), 0u);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::MP_GetRemainCodeSize(0x1000), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Remaining Programmable Times: 2."), std::string::npos);
}

TEST_F(FullTable, NoFreeEntryWritesNothing) {
  const bytes data(16, 0x11);
  EXPECT_FALSE(rvc::OTPWrite(0, 16, data.data()));
  EXPECT_EQ(otp_writes(), 0u);
}

TEST_F(NearlyFull, AnAppendPastTheDataAreaIsRefused) {
  const bytes data(0x100, 0x11);
  EXPECT_FALSE(rvc::OTPWrite(0, 0x100, data.data()));
  EXPECT_EQ(otp_writes(), 0u);
}

TEST_F(Locked, ALockedOtpIsNotWritten) {
  const bytes data(16, 0x11);
  EXPECT_EQ(rvc::uvcOTPWrite(0x0000, 8, 16, data.data()), static_cast<std::uint32_t>(-1));
  EXPECT_FALSE(rvc::OTPWrite(0, 16, data.data()));
  EXPECT_EQ(otp_writes(), 0u);
}

// An OTP image: a 15-byte header, a code section of 0x30 bytes from byte 15 (type 0x27 in byte
// 16), then 0x20 bytes of configuration.
bytes otp_image() {
  bytes b(15 + 0x30 + 0x20);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  b[0] = 0x60;
  b[2] = 0x05;
  b[3] = static_cast<std::uint8_t>(b.size());
  b[4] = 0;
  b[5] = 4;
  b[16] = 0x27;
  b[17] = 0x30;
  b[18] = 0x00;
  return b;
}

TEST_F(Blank, AnImageGoesIntoTwoBlocksOfCodeAndConfiguration) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::eepromWrite(0, otp_image()), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Step: Compare... \n"), std::string::npos) << out;
  ASSERT_TRUE(rvc::RH_Open());
  const bytes table = otp(rvc::otp_vd_table, 80);
  const bytes expected = vd_table({{0x55, 0x0000, 15 + 0x30}, {0xAA, 15 + 0x30, 15 + 0x20}});
  EXPECT_EQ(bytes(table.begin(), table.begin() + 10), bytes(expected.begin(), expected.begin() + 10));
  const bytes image = otp_image();
  const bytes code = otp(0, 15 + 0x30);
  EXPECT_EQ(code[2], 0x03);  // the type bits of a code part
  EXPECT_EQ(code[5], 3);
  EXPECT_TRUE(std::equal(image.begin() + 15, image.begin() + 15 + 0x30, code.begin() + 15));
  const bytes config = otp(15 + 0x30, 15 + 0x20);
  EXPECT_EQ(config[5], 5);
  EXPECT_TRUE(std::equal(image.begin() + 15 + 0x30, image.end(), config.begin() + 15));
}

TEST_F(Blank, AnImageWhoseTotalEndsInsideItsCodeSectionIsNotPrepared) {
  // Total lengths that end before the code section does: the configuration part cannot be
  // cut from the image, and nothing goes into the OTP.
  for (const int total : {15 + 0x30 - 1, 0x30, 10}) {
    bytes image = otp_image();
    image[3] = static_cast<std::uint8_t>(total);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rvc::eepromWriteAssign(0x4000, image, true), -27) << total;
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(otp_writes(), 0u);
}

TEST_F(WeakCell, AByteThatFailsToProgramIsRepairedThroughAnEccEntry) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::eepromWrite(0, otp_image()), 0);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rvc::RH_Open());
  const bytes ecc = otp(rvc::otp_ecc_table, 4);
  EXPECT_EQ(ecc, (bytes{0x00, 0x14, otp_image()[0x14], 0x5A}));
  bytes code = otp(0, 15 + 0x30);
  EXPECT_EQ(code[0x14], 0x00);  // the cell itself never took the byte
  rvc::OTPGetCorrectCodeData(0, 15 + 0x30, code.data());
  EXPECT_EQ(code[0x14], otp_image()[0x14]);
}

}  // namespace
