// The vendor configuration area's reader and writer, and the USB strings rewritten in the
// emulated codec's flash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/util/fwu_clock.h"
#include "fwupdaters/headset_cable/tests/codec_bridge_fixture.h"
#include "fwupdaters/headset_cable/codec/eeprom_strings.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/codec/usb_access.h"
#include "fwupdaters/headset_cable/codec/vendor_config.h"
#include "platform/bus/client.hpp"
#include "platform/devices/hex.hpp"
#include "platform/usb/usb_service.hpp"

namespace {

using json = nlohmann::json;
using bytes = std::vector<std::uint8_t>;

bytes string_descriptor(std::uint8_t type, const std::string& text) {
  bytes d = {static_cast<std::uint8_t>(text.size() + 4), type, static_cast<std::uint8_t>(text.size() + 2), 0x03};
  for (const char c : text) d.push_back(static_cast<std::uint8_t>(c));
  return d;
}

// An area of chip info 21 (hardware id 0x4040) or another chip: the global descriptor, the
// hardware/AP version and the descriptors.
bytes area(const std::vector<bytes>& descriptors, std::uint8_t chip = 21, std::uint16_t hardware_id = 0x4040) {
  bytes a = {0x30, 0xA5, static_cast<std::uint8_t>(chip << 3 | 1), 0, 0, 0, 6, 47,
             static_cast<std::uint8_t>(hardware_id), static_cast<std::uint8_t>(hardware_id >> 8), 0x60, 0x10};
  for (const auto& d : descriptors) a.insert(a.end(), d.begin(), d.end());
  a[3] = static_cast<std::uint8_t>(a.size());
  a[4] = static_cast<std::uint8_t>(a.size() >> 8);
  a[5] = static_cast<std::uint8_t>(descriptors.size() + 1);
  return a;
}

struct VendorConfig : ::testing::Test {
  VendorConfig() { rvc::reset_vendor_config_for_testing(); }
};

TEST_F(VendorConfig, AStringIsWrittenWithItsStringDescriptorInside) {
  rvc::DescGlobal g;
  g.byMemType = 0x30;
  g.bfChipInfo = 21;
  rvc::CWriteVendorConfig_SetGlobalInfo(g, true);
  rvc::CDescString_Init(3);
  ASSERT_TRUE(rvc::CDescString_SetString("ABCDEFGHIJ", 10));
  ASSERT_TRUE(rvc::CWriteVendorConfig_AddDescriptor());
  ASSERT_FALSE(rvc::CDescString_SetString(std::string(49, 'x').c_str(), 49));
  EXPECT_STREQ(rvc::g_DescString.text, "ABCDEFGHIJ");
  const std::size_t total = rvc::CWriteVendorConfig_GetTotalSize();
  EXPECT_EQ(total, 6u + 6u + 14u);
  bytes out(total + 128);
  EXPECT_FALSE(rvc::CWriteVendorConfig_GetConfigData(out.data(), total + 127));
  ASSERT_TRUE(rvc::CWriteVendorConfig_GetConfigData(out.data(), out.size()));
  EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<long>(total)),
            (bytes{0x30, 0xA5, 0xA8, 26, 0, 2, 6, 47, 0x40, 0x40, 0x60, 0x10, 0x0E, 0x03, 0x0C, 0x03, 'A', 'B', 'C', 'D',
                   'E', 'F', 'G', 'H', 'I', 'J'}));
}

TEST_F(VendorConfig, AnAttachedCodeBlockCountsInTheTotalSizeAndFollowsTheArea) {
  rvc::DescGlobal g;
  g.byMemType = 0x30;
  g.bfChipInfo = 21;
  rvc::CWriteVendorConfig_SetGlobalInfo(g, false);
  bytes code(300);
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  ASSERT_TRUE(rvc::CDescCodeInfo_SetCodeBinary(code.data(), code.size()));
  rvc::Descriptor info;
  info.byType = 15;
  info.wLength = 4;
  info.payload = {0x12, 0x34};
  ASSERT_TRUE(rvc::CWriteVendorConfig_AddDescriptor(&info));
  EXPECT_EQ(rvc::CWriteVendorConfig_GetTotalSize(), 6u + 4u + 300u);
  bytes out(6 + 4 + 300 + 128);
  ASSERT_TRUE(rvc::CWriteVendorConfig_GetConfigData(out.data(), out.size()));
  EXPECT_EQ(bytes(out.begin(), out.begin() + 10), (bytes{0x30, 0xA5, 0xA8, 0x0A, 0x00, 0x01, 0x04, 0x0F, 0x12, 0x34}));
  EXPECT_EQ(bytes(out.begin() + 10, out.begin() + 310), code);
  EXPECT_FALSE(rvc::CDescCodeInfo_SetCodeBinary(code.data(), 0x20001)) << "a code block holds 0x20000 bytes at most";
}

TEST_F(VendorConfig, ASmallCacheDescriptorCarriesItsBlocksOffsetAndTheLengthEscapeFrom1023Bytes) {
  // Bytes 4-5: the descriptor's offset from the area start plus 8; 1023 bytes or more: FF, C0 | type.
  struct row {
    std::size_t block;
    bool added;
    bytes header;
  } rows[] = {
      {4, true, {0x0C, 0x27, 0x00, 0x00, 0x0E, 0x00}},
      {1015, true, {0xFF, 0xE7, 0x00, 0x00, 0x0E, 0x00}},
      {1100, true, {0xFF, 0xE7, 0x00, 0x00, 0x0E, 0x00}},
      {1014, false, {}},  // 1022 bytes: neither a length byte nor the escape says it
  };
  for (const auto& r : rows) {
    rvc::DescGlobal g;
    g.byMemType = 0x30;
    g.bfChipInfo = 21;
    rvc::CWriteVendorConfig_SetGlobalInfo(g, false);
    bytes block(r.block);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_TRUE(rvc::CDescSmallCachecode_SetCodeBinary(block.data(), block.size()));
    rvc::Descriptor cache;
    cache.byType = 39;
    cache.bySubType = 0;
    EXPECT_EQ(rvc::CWriteVendorConfig_AddDescriptor(&cache), r.added) << r.block;
    const std::size_t total = rvc::CWriteVendorConfig_GetTotalSize();
    bytes out(total + 128);
    ASSERT_TRUE(rvc::CWriteVendorConfig_GetConfigData(out.data(), out.size()));
    if (!r.added) {
      EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<long>(total)), (bytes{0x30, 0xA5, 0xA8, 0x06, 0x00, 0x00}));
      continue;
    }
    const std::size_t size = 6 + 8 + r.block;
    EXPECT_EQ(total, size) << r.block;
    EXPECT_EQ(bytes(out.begin(), out.begin() + 6),
              (bytes{0x30, 0xA5, 0xA8, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0x01}))
        << r.block;
    EXPECT_EQ(bytes(out.begin() + 6, out.begin() + 12), r.header) << r.block;
    EXPECT_EQ(bytes(out.begin() + 14, out.begin() + static_cast<long>(size)), block) << r.block;
  }
}

TEST_F(VendorConfig, TheWalkEndsAtADescriptorRunningPastTheData) {
  bytes a = area({string_descriptor(1, "Maker")});
  a.insert(a.end(), {0x05, 0x03, 0x00, 0x00});
  a[3] = static_cast<std::uint8_t>(a.size());
  a[5] = 3;
  rvc::CReadVendorConfig_SetConfigData(a.data(), static_cast<std::uint32_t>(a.size()));
  const auto* first = rvc::CReadVendorConfig_GetNextDescriptor();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->byType, 1);
  EXPECT_EQ(rvc::CReadVendorConfig_GetNextDescriptor(), nullptr);
}

// An area as this library's writer builds it (memory type 0x30, info type 1, chip info 21) with
// the descriptors `add` adds to it; the writer is left reset.
bytes writer_area(const std::function<void()>& add) {
  rvc::reset_vendor_config_for_testing();
  rvc::DescGlobal g;
  g.byMemType = 0x30;
  g.bfInfoType = 1;
  g.bfChipInfo = 21;
  rvc::CWriteVendorConfig_SetGlobalInfo(g, true);
  add();
  const std::size_t total = rvc::CWriteVendorConfig_GetTotalSize();
  bytes out(total + 128, 0xFF);
  EXPECT_TRUE(rvc::CWriteVendorConfig_GetConfigData(out.data(), out.size()));
  out.resize(total);
  rvc::reset_vendor_config_for_testing();
  return out;
}

// String `type` added to the area the writer builds.
void add_string(std::uint8_t type, const std::string& text) {
  rvc::CDescString_Init(type);
  EXPECT_TRUE(rvc::CDescString_SetString(text.c_str(), text.size()));
  EXPECT_TRUE(rvc::CWriteVendorConfig_AddDescriptor());
}

// The writer's own area with a small cache block of 1,092 bytes (escaped header FF E7) between
// the hardware/AP version and string 3 "SN": 6 + 6 + 1,100 + 6 = 1,118 bytes. `fill` makes the
// block's bytes.
bytes area_with_escaped_block(std::uint8_t (*fill)(std::size_t)) {
  return writer_area([fill] {
    bytes block(1092);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = fill(i);
    EXPECT_TRUE(rvc::CDescSmallCachecode_SetCodeBinary(block.data(), block.size()));
    rvc::Descriptor cache;
    cache.byType = 39;
    EXPECT_TRUE(rvc::CWriteVendorConfig_AddDescriptor(&cache));
    add_string(3, "SN");
  });
}

std::uint8_t block_with_zeros(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 1); }
// Never 0, and a look-alike of a small cache descriptor (0C 27 00) where a walk that took FF for
// a length would land: 255 bytes into the descriptor, 247 into its block.
std::uint8_t block_without_zeros(std::size_t i) {
  if (i == 247) return 0x0C;
  if (i == 248) return 0x27;
  if (i == 249) return 0x00;
  return static_cast<std::uint8_t>(i % 255 + 1);
}

TEST_F(VendorConfig, AWalkStopsAtTheLengthEscapeItCannotMeasureAndSaysItDidNotReachTheEnd) {
  for (auto fill : {block_with_zeros, block_without_zeros}) {
    const bytes a = area_with_escaped_block(fill);
    ASSERT_EQ(a.size(), 1118u);
    ASSERT_EQ(bytes(a.begin() + 12, a.begin() + 14), (bytes{0xFF, 0xE7}));
    rvc::CReadVendorConfig_SetConfigData(a.data(), static_cast<std::uint32_t>(a.size()));
    ::testing::internal::CaptureStdout();
    // The escaped descriptor is not taken for one of 255 bytes of type 231, nor is its block
    // walked as descriptors.
    EXPECT_EQ(rvc::CReadVendorConfig_GetNextDescriptor(), nullptr);
    EXPECT_FALSE(rvc::CReadVendorConfig_SkipNextDescriptor());
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rvc::CReadVendorConfig_WalkedWhole());
  }
  // An area walked to its size says so (the hardware/AP version met anew, as a rewrite starts).
  rvc::CReadVendorConfig_ResetMarks();
  const bytes whole = area({string_descriptor(1, "Maker"), string_descriptor(3, "SN")});
  rvc::CReadVendorConfig_SetConfigData(whole.data(), static_cast<std::uint32_t>(whole.size()));
  ::testing::internal::CaptureStdout();
  int met = 0;
  while (rvc::CReadVendorConfig_GetNextDescriptor()) ++met;
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(met, 2);
  EXPECT_TRUE(rvc::CReadVendorConfig_WalkedWhole());
}

TEST_F(VendorConfig, AStringLongerThanTheRecordIsRefused) {
  bytes payload = {0x60, 0x03};
  payload.insert(payload.end(), 0x5E, 'L');
  EXPECT_FALSE(rvc::CDescString_ReadDescriptor(payload.data(), payload.size()));
  bytes fits = {12, 0x03, 'S', 'E', 'R', 'I', 'A', 'L', '-', '0', '0', '1'};
  ASSERT_TRUE(rvc::CDescString_ReadDescriptor(fits.data(), fits.size()));
  EXPECT_STREQ(rvc::g_DescString.text, "SERIAL-001");
}

TEST_F(VendorConfig, HardwareIdsAndDescriptorSizes) {
  const std::pair<int, int> ids[] = {{0, 0x5800}, {5, 0x5800}, {2, 0x5822}, {6, 0x5822}, {17, 0x4020}, {21, 0x4040}, {25, 0x5852}};
  for (const auto& [chip, id] : ids) EXPECT_EQ(rvc::hardware_id_of_chip(static_cast<std::uint8_t>(chip)), id) << chip;
  EXPECT_EQ(rvc::CreateDescriptorByType(3, 0), 56u);
  EXPECT_EQ(rvc::CreateDescriptorByType(15, 0), 0x20010u);
  EXPECT_EQ(rvc::CreateDescriptorByType(8, 17), 28u);
  EXPECT_EQ(rvc::CreateDescriptorByType(39, 21), 8208u);
  EXPECT_EQ(rvc::CreateDescriptorByType(39, 17), 0u);
  int cls = 0;
  std::uint32_t size = 0;
  ASSERT_TRUE(rvc::GetEepromInfo(2, cls, size));
  EXPECT_EQ((std::pair<int, std::uint32_t>{cls, size}), (std::pair<int, std::uint32_t>{8, 65536}));
  EXPECT_FALSE(rvc::GetEepromInfo(27, cls, size));
}

// The strings in the emulated codec's flash.
struct FlashStrings : codec_testing::EmulatedCodec {
  explicit FlashStrings(const bytes& initial)
      : EmulatedCodec(json::array({codec_testing::codec(
            0x2B9A, {{"boot", "firmware"},
                     {"status_register", 0},
                     {"flash", {{{"address", 0xF000}, {"data", hvx::platform::to_hex(initial)}}}}})})) {}
  std::string read(int type) {
    EXPECT_TRUE(rvc::RH_Open());
    std::string text;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rvc::RsAudio_EEPROMReadString(type, text), 0u);
    ::testing::internal::GetCapturedStdout();
    return text;
  }
  std::size_t flash_writes() {
    std::size_t n = 0;
    for (const auto& c : controls())
      if (c.value("data", "").rfind("0282", 0) == 0) ++n;
    return n;
  }
  // The first `length` bytes of the area in the emulated flash.
  bytes area_in_flash(std::size_t length) {
    const auto dump = std::filesystem::temp_directory_path() / ("vendor_config_dump_" + std::to_string(::getpid()));
    emulator.command({{"cmd", "personality"}, {"device", "codec"}, {"action", "dump_firmware"}, {"file", dump.string()}});
    std::ifstream in(dump, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(dump);
    return b.size() >= 0xF000 + length ? bytes(b.begin() + 0xF000, b.begin() + 0xF000 + static_cast<long>(length)) : b;
  }
};

struct GoodArea : FlashStrings {
  GoodArea() : FlashStrings(area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")})) {}
};
struct CorruptArea : FlashStrings {
  CorruptArea() : FlashStrings(area({string_descriptor(1, "Maker"), string_descriptor(2, std::string(0x5C, 'P'))})) {}
};

TEST_F(GoodArea, TheSerialStringIsReplacedAndTheOthersKept) {
  EXPECT_EQ(read(3), "OLDSN");
  ASSERT_TRUE(rvc::RH_Open());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RsAudio_EEPROMWriteString(3, "NEWSERIAL1"), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Step: Verify done.... \n"), std::string::npos) << out;
  EXPECT_EQ(flash_writes(), 1u);
  EXPECT_EQ(read(3), "NEWSERIAL1");
  EXPECT_EQ(read(1), "Maker");
}

TEST_F(GoodArea, AnAreaThatCannotBeReadIsNeitherErasedNorWritten) {
  ASSERT_TRUE(rvc::RH_Open());
  ASSERT_TRUE(emulator.command({{"cmd", "personality"}, {"device", "codec"}, {"action", "stall_next_data"}})["ok"]);
  const std::size_t before = controls().size();
  ::testing::internal::CaptureStdout();
  const int result = rvc::RsAudio_EEPROMWriteString(3, "NEWSERIAL1");
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(result, 1);
  EXPECT_LT(result, 0);
  // No SPI master access (the sector erase) and no flash write after the failed read.
  for (const auto& c : controls_after(before)) {
    const std::string data = c.value("data", "");
    EXPECT_NE(data.rfind("0282", 0), 0u) << data;
    EXPECT_FALSE(c["request"] == 0x24) << c.dump();
    EXPECT_NE(data.rfind("0082e0fc", 0), 0u) << data;
  }
  EXPECT_EQ(read(3), "OLDSN");
  EXPECT_EQ(read(1), "Maker");
  // Through the facade: the failure is no success.
  ASSERT_TRUE(emulator.command({{"cmd", "personality"}, {"device", "codec"}, {"action", "stall_next_data"}})["ok"]);
  rvc::iRvcLib lib;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(lib.FWString_Write(3, "NEWSERIAL1"));
  EXPECT_TRUE(lib.FWString_Write(3, "NEWSERIAL2"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read(3), "NEWSERIAL2");
}

// String 3 "SN", string 1 "Mak" and, at offset 19, a small cache descriptor whose bytes 4-5
// point at its code block (19 + 8 = 27).
struct CacheArea : FlashStrings {
  CacheArea()
      : FlashStrings({0x30, 0xA5, 0xA9, 31, 0x00, 3,                                   // global
                      0x06, 0x03, 0x04, 0x03, 'S', 'N',                                // string 3
                      0x07, 0x01, 0x05, 0x03, 'M', 'a', 'k',                           // string 1
                      0x0C, 0x27, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC3, 0xC4}) {}
};

TEST_F(CacheArea, ARewrittenAreaPointsTheSmallCacheDescriptorAtItsNewPlace) {
  ASSERT_TRUE(rvc::RH_Open());
  ::testing::internal::CaptureStdout();
  const int written = rvc::RsAudio_EEPROMWriteString(3, "NEW1");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(written, 1);
  // "SN" goes, the cache descriptor moves from 19 to 13 and now points at 21, "NEW1" comes last.
  EXPECT_EQ(area_in_flash(34), (bytes{0x30, 0xA5, 0xA9, 33, 0x00, 3,                                   //
                                      0x07, 0x01, 0x05, 0x03, 'M', 'a', 'k',                           //
                                      0x0C, 0x27, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC3, 0xC4,  //
                                      0x08, 0x03, 0x06, 0x03, 'N', 'E', 'W', '1', 0xFF}));
}

TEST_F(CorruptArea, AStringLongerThanARecordLeavesTheAreaUnwritten) {
  ASSERT_TRUE(rvc::RH_Open());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RsAudio_EEPROMWriteString(3, "NEWSERIAL1"), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(flash_writes(), 0u);
  EXPECT_EQ(read(1), "Maker");
}

// An area a rewrite must leave as it was, byte for byte.
struct KeptArea : FlashStrings {
  explicit KeptArea(bytes initial) : FlashStrings(initial), initial(std::move(initial)) {}
  bytes initial;
};

// Areas a rewrite cannot walk to their size: the writer's own with an escaped small cache block
// (its block with and without zero bytes), and one whose size counts bytes behind its last
// descriptor that no descriptor holds.
struct UnwalkableArea : KeptArea {
  static bytes short_walk() {
    bytes a = area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")});
    a.insert(a.end(), {0x00, 0x00, 0x00, 0x00});
    a[3] = static_cast<std::uint8_t>(a.size());
    return a;
  }
  using KeptArea::KeptArea;
};
struct EscapedBlockWithZeros : UnwalkableArea {
  EscapedBlockWithZeros() : UnwalkableArea(area_with_escaped_block(block_with_zeros)) {}
};
struct EscapedBlockWithoutZeros : UnwalkableArea {
  EscapedBlockWithoutZeros() : UnwalkableArea(area_with_escaped_block(block_without_zeros)) {}
};
struct SizePastTheDescriptors : UnwalkableArea {
  SizePastTheDescriptors() : UnwalkableArea(short_walk()) {}
};

// The refused rewrite's code and line; no sector erase (the SPI master's start at 0xFCE0) and
// no flash write; the area's bytes in the flash as they were.
void rewrite_is_refused_and_the_area_kept(KeptArea& t, const std::string& text, int code, const std::string& line) {
  ASSERT_TRUE(rvc::RH_Open());
  const std::size_t before = t.controls().size();
  ::testing::internal::CaptureStdout();
  const int result = rvc::RsAudio_EEPROMWriteString(3, text);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, code);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(t.flash_writes(), 0u);
  for (const auto& c : t.controls_after(before)) EXPECT_NE(c.value("data", "").rfind("0082e0fc", 0), 0u) << c.dump();
  const auto dump = std::filesystem::temp_directory_path() / ("vendor_config_kept_" + std::to_string(::getpid()));
  t.emulator.command({{"cmd", "personality"}, {"device", "codec"}, {"action", "dump_firmware"}, {"file", dump.string()}});
  std::ifstream in(dump, std::ios::binary);
  const bytes flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(dump);
  ASSERT_GE(flash.size(), 0xF000 + t.initial.size());
  EXPECT_EQ(bytes(flash.begin() + 0xF000, flash.begin() + 0xF000 + static_cast<long>(t.initial.size())), t.initial);
}

void unwalkable_rewrite_is_refused(UnwalkableArea& t) {
  rewrite_is_refused_and_the_area_kept(t, "NEWSERIAL1", rvc::vendor_config_not_whole,
                                       "The vendor configuration area cannot be walked to its end: nothing is written\n");
}

TEST_F(EscapedBlockWithZeros, ARewriteIsRefusedAndTheAreaKeptWhole) { unwalkable_rewrite_is_refused(*this); }
TEST_F(EscapedBlockWithoutZeros, ARewriteIsRefusedAndTheAreaKeptWhole) { unwalkable_rewrite_is_refused(*this); }
TEST_F(SizePastTheDescriptors, ARewriteIsRefusedAndTheAreaKeptWhole) { unwalkable_rewrite_is_refused(*this); }

// Areas that take the old string out but not the new one in: a serial over the 48 characters a
// string holds, an area of chip info 21 with room for the old serial and not the new, longer
// one (the written area needs 128 bytes to spare), and an area of chip info 6, which the
// rebuild takes but the new string is never set into. Nor does a new string go into an area of
// another chip info or one not marked valid (0xA5).
struct unsettable {
  const char* name;
  bytes initial;
  std::string text;
};
void PrintTo(const unsettable& u, std::ostream* os) { *os << u.name; }
bytes full_area() {
  // 21 bytes with the maker, 15 fillers of 250 bytes and one of 190: 3961 without "OLDSN"
  // (3961 + 128 fits in 4096), 3975 with "NEWSERIAL1" in its place (3975 + 128 does not).
  std::vector<bytes> descriptors = {string_descriptor(1, "Maker")};
  for (int i = 0; i < 16; ++i) {
    bytes filler(i < 15 ? 250 : 190, static_cast<std::uint8_t>(0x40 + i));
    filler[0] = static_cast<std::uint8_t>(filler.size());
    filler[1] = 0x20;
    descriptors.push_back(filler);
  }
  descriptors.push_back(string_descriptor(3, "OLDSN"));
  return area(descriptors);
}
bytes not_valid_area() {
  bytes a = area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")});
  a[1] = 0x00;
  return a;
}
struct UnsettableString : KeptArea, ::testing::WithParamInterface<unsettable> {
  UnsettableString() : KeptArea(GetParam().initial) {}
};

TEST_P(UnsettableString, TheRewriteFailsAndTheAreaIsKept) {
  ASSERT_EQ(read(3), "OLDSN");
  rewrite_is_refused_and_the_area_kept(*this, GetParam().text, rvc::vendor_config_string_not_set,
                                       "The new string cannot be set into the vendor configuration area: nothing is written\n");
  // Through the facade: a failure, and still nothing written.
  rvc::iRvcLib lib;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(lib.FWString_Write(3, GetParam().text));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(flash_writes(), 0u);
  EXPECT_EQ(read(3), "OLDSN");
  EXPECT_EQ(read(1), "Maker");
}

struct FullArea : FlashStrings {
  FullArea() : FlashStrings(full_area()) {}
};

TEST_F(FullArea, ASerialThatLeavesTheSpareBytesIsWritten) {
  // 3961 + 7 bytes for "NEW": 3968, and 128 to spare make the 4096 of the area.
  ASSERT_TRUE(rvc::RH_Open());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RsAudio_EEPROMWriteString(3, "NEW"), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read(3), "NEW");
  EXPECT_EQ(read(1), "Maker");
}

INSTANTIATE_TEST_SUITE_P(
    Areas, UnsettableString,
    ::testing::Values(
        unsettable{"SerialOf49Characters", area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")}),
                   std::string(49, 'S')},
        unsettable{"AreaWithoutRoomForTheNewSerial", full_area(), "NEWSERIAL1"},
        unsettable{"ChipInfo6", area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")}, 6, 0x5822),
                   "NEWSERIAL1"},
        unsettable{"ChipInfo2", area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")}, 2, 0x5822),
                   "NEWSERIAL1"},
        unsettable{"NotMarkedValid", not_valid_area(), "NEWSERIAL1"}),
    [](const ::testing::TestParamInfo<unsettable>& info) { return std::string(info.param.name); });

// The whole sector at 0xF000 around an area without a code descriptor (string 1 "Maker",
// string 3 "OLDSN", chip info 21): with `behind`, bytes written right behind the area; the
// per-device block that an update keeps from the device at 0xFFB0-0xFFEF; the image checksum
// at 0xFFFE. Everything else is erased flash.
bytes sector_with_device_data(bool behind) {
  bytes sector = area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")});
  if (behind) sector.insert(sector.end(), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  sector.resize(4096, 0xFF);
  for (std::size_t i = 0; i < 64; ++i) sector[0xFB0 + i] = static_cast<std::uint8_t>(0xA0 ^ (i * 3));
  sector[0xFFE] = 0x34;
  sector[0xFFF] = 0x12;
  return sector;
}

struct sector_case {
  const char* name;
  bool behind;
  std::string serial;
  int result;
};
void PrintTo(const sector_case& c, std::ostream* os) { *os << c.name; }

struct SectorBehindTheArea : KeptArea, ::testing::WithParamInterface<sector_case> {
  SectorBehindTheArea() : KeptArea(sector_with_device_data(GetParam().behind)) {}
};

// A rewrite writes the rebuilt area and every other byte of the sector as it was read, or, when
// the new area would grow over bytes written behind the old one, nothing at all.
TEST_P(SectorBehindTheArea, ARewriteKeepsEveryByteBehindTheAreaOrWritesNothing) {
  const auto& c = GetParam();
  ASSERT_EQ(read(3), "OLDSN");
  if (c.result != 1) {
    rewrite_is_refused_and_the_area_kept(
        *this, c.serial, c.result,
        "The new string would overwrite bytes behind the vendor configuration area: nothing is written\n");
    EXPECT_EQ(area_in_flash(4096), initial);
    return;
  }
  ASSERT_TRUE(rvc::RH_Open());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RsAudio_EEPROMWriteString(3, c.serial), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Step: Verify done.... \n"), std::string::npos) << out;
  const bytes rebuilt = area({string_descriptor(1, "Maker"), string_descriptor(3, c.serial)});
  const std::size_t old_size = area({string_descriptor(1, "Maker"), string_descriptor(3, "OLDSN")}).size();
  bytes expected = initial;
  std::fill(expected.begin(), expected.begin() + static_cast<long>(std::max(old_size, rebuilt.size())), 0xFF);
  std::copy(rebuilt.begin(), rebuilt.end(), expected.begin());
  const bytes flash = area_in_flash(4096);
  ASSERT_EQ(flash.size(), 4096u);
  for (std::size_t i = 0; i < flash.size(); ++i) EXPECT_EQ(flash[i], expected[i]) << "at 0x" << std::hex << 0xF000 + i;
  EXPECT_EQ(read(3), c.serial);
  EXPECT_EQ(read(1), "Maker");
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, SectorBehindTheArea,
    ::testing::Values(sector_case{"ShorterSerialWithBytesRightBehind", true, "NEW", 1},
                      sector_case{"LongerSerialOverBytesRightBehind", true, "NEWSERIAL1", rvc::vendor_config_not_whole},
                      sector_case{"LongerSerialIntoErasedBytes", false, "NEWSERIAL1", 1}),
    [](const ::testing::TestParamInfo<sector_case>& info) { return std::string(info.param.name); });

// An area as this library's writer builds it: string 1 "Maker", a code information descriptor
// (type 15, two payload bytes) and string `serial`; with `block`, the descriptor attaches it
// behind the descriptors (CDescCodeInfo_SetCodeBinary).
bytes written_area(const bytes& block, const std::string& serial) {
  return writer_area([&] {
    add_string(1, "Maker");
    EXPECT_TRUE(rvc::CDescCodeInfo_SetCodeBinary(block.data(), block.size()));
    rvc::Descriptor info;
    info.byType = rvc::code_info_type;
    info.wLength = 4;
    info.payload = {0x12, 0x34};
    EXPECT_TRUE(rvc::CWriteVendorConfig_AddDescriptor(&info));
    add_string(3, serial);
  });
}

bytes code_block() {
  bytes block(300);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return block;
}

struct AttachedCodeBlock : KeptArea {
  AttachedCodeBlock() : KeptArea(written_area(code_block(), "OLD")) {}
};
struct CodeDescriptorWithoutBlock : FlashStrings {
  CodeDescriptorWithoutBlock() : FlashStrings(written_area({}, "OLD")) {}
};

// The codes of a refused rewrite, as the library's callers and its page know them.
TEST(VendorConfigCodes, RefusedRewrites) {
  EXPECT_EQ(rvc::vendor_config_not_whole, -44);
  EXPECT_EQ(rvc::vendor_config_string_not_set, -46);
}

TEST_F(AttachedCodeBlock, ARewriteIsRefusedAndTheBlockKept) {
  // The writer's layout: the 300 bytes right behind the descriptors, counted in no size.
  ASSERT_EQ(initial.size(), 6u + 6u + 9u + 4u + 7u + 300u);
  EXPECT_EQ(bytes(initial.end() - 300, initial.end()), code_block());
  ASSERT_EQ(read(3), "OLD");
  rewrite_is_refused_and_the_area_kept(
      *this, "NEW", rvc::vendor_config_not_whole,
      "The vendor configuration area holds a code block behind its descriptors, which a rewrite cannot carry over: "
      "nothing is written\n");
  rvc::iRvcLib lib;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(lib.FWString_Write(3, "NEW"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(flash_writes(), 0u);
  EXPECT_EQ(read(3), "OLD");
  EXPECT_EQ(area_in_flash(initial.size()), initial);
}

TEST_F(CodeDescriptorWithoutBlock, ARewriteKeepsTheDescriptorAsItWas) {
  // Nothing behind the descriptors: the rewrite is the writer's own area with the new serial.
  ASSERT_TRUE(rvc::RH_Open());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rvc::RsAudio_EEPROMWriteString(3, "NEW"), 1);
  ::testing::internal::GetCapturedStdout();
  bytes expected = written_area({}, "NEW");
  expected.push_back(0xFF);
  EXPECT_EQ(area_in_flash(expected.size()), expected);
  EXPECT_EQ(read(3), "NEW");
}

}  // namespace
