// The facade's other update flows and device methods against the emulated codec bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fwupdaters/headset_cable/codec/codec_control.h"
#include "fwupdaters/headset_cable/codec/rvc_lib.h"
#include "fwupdaters/headset_cable/tests/codec_bridge_fixture.h"
#include "platform/devices/hex.hpp"

namespace {

using codec_testing::codec;
using json = nlohmann::json;
using bytes = std::vector<std::uint8_t>;

struct Flows : codec_testing::EmulatedCodec {
  explicit Flows(json bridge = json::object()) : EmulatedCodec(json::array({codec(0x2B9A, std::move(bridge))})) {}
  ~Flows() override { std::filesystem::remove(path); }
  std::string write(const bytes& content) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<long>(content.size()));
    return path.string();
  }
  bytes flash() {
    const auto dump = std::filesystem::temp_directory_path() / ("codec_flows_dump_" + std::to_string(::getpid()));
    emulator.command({{"cmd", "personality"}, {"device", "codec"}, {"action", "dump_firmware"}, {"file", dump.string()}});
    std::ifstream in(dump, std::ios::binary);
    bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(dump);
    return b;
  }
  std::vector<json> requests_of(int type, int request) {
    std::vector<json> out;
    for (const auto& c : controls())
      if (c["request_type"] == type && c["request"] == request) out.push_back(c);
    return out;
  }
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("codec_flows_" + std::to_string(::getpid()) + ".bin");
  rvc::iRvcLib lib;
};

bytes family_image(std::uint8_t ic, std::uint8_t f011) {
  bytes b(0x10000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 5 + 7);
  b[0xF000] = 0x55;
  b[0xF008] = ic;
  b[0xF009] = 0x40;
  b[0xF011] = f011;
  return b;
}

TEST_F(Flows, TheAlc4032FamilyAlwaysRunsTheForcedStep) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lib.UpdateFW(write(family_image(0x32, 0x00)), 0x2B9A, 0x0A01, std::nullopt, 0), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rvc::predicted_time(), 5.0);
  const auto erases = requests_of(0x40, 0x35);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0]["value"], 0x0100);
  const auto writes = requests_of(0x40, 0x2F);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ((std::vector<int>{writes.back()["index"], writes.back()["length"]}), (std::vector<int>{0x1010, 4}));
  EXPECT_EQ(writes.back()["data"], "00000000");
  EXPECT_EQ(writes.front()["value"], 0x0100);  // the image from flash 0x10000
  const auto f = flash();
  EXPECT_EQ(bytes(f.begin() + 0x1010, f.begin() + 0x1014), bytes(4, 0));
  const auto image = family_image(0x32, 0x00);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), f.begin() + 0x10000));
}

TEST_F(Flows, AnAlc5516ImageOfAnotherSizeKeepsThePredictedTime) {
  bytes image = family_image(0x50, 0x00);
  image.resize(0x20000, 0xFF);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lib.UpdateFW(write(image), 0x2B9A, 0x0A01, std::nullopt, 0), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rvc::predicted_time(), 10.0);
  EXPECT_EQ(requests_of(0x40, 0x32).size(), 1u);       // the whole chip erased
  EXPECT_EQ(requests_of(0x40, 0x2F).size(), 0x20u);    // every chunk written, blank or not
  const auto resets = requests_of(0x40, 0x20);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0]["value"], 6);  // into the ROM first
}

bytes sector_pattern() {
  bytes b(0x1000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return b;
}

struct FilledSector : Flows {
  FilledSector() : Flows({{"flash", {{{"address", 0x20000}, {"data", hvx::platform::to_hex(sector_pattern())}}}}}) {}
};

TEST_F(FilledSector, AWriteAbove128KBKeepsTheRestOfItsSector) {
  const auto before = flash();
  ASSERT_TRUE(std::equal(before.begin() + 0x20000, before.begin() + 0x21000, sector_pattern().begin()));
  const std::size_t mark = controls().size();
  bytes file(0x100, 0x3C);
  EXPECT_EQ(lib.UpdateExtFlashEqALC4082(0x2B9A, 0x0A01, 0x20100, write(file)), 0);
  std::size_t erases = 0, writes = 0;
  for (const auto& c : controls_after(mark)) {
    if (c["request_type"] == 0x21 && c.value("data", "").rfind("0205", 0) == 0) {
      ++erases;
      EXPECT_EQ(c["data"], "0205000000000200");
    }
    if (c["request_type"] == 0x40 && c["request"] == 0x2F) {
      ++writes;
      EXPECT_EQ((std::vector<int>{c["value"], c["index"], c["length"]}), (std::vector<int>{0x0200, 0, 0x1000}));
    }
  }
  EXPECT_EQ((std::pair<std::size_t, std::size_t>{erases, writes}), (std::pair<std::size_t, std::size_t>{1, 1}));
  const auto after = flash();
  EXPECT_TRUE(std::equal(after.begin() + 0x20100, after.begin() + 0x20200, file.begin()));
  EXPECT_TRUE(std::equal(after.begin() + 0x20000, after.begin() + 0x20100, before.begin() + 0x20000));
  EXPECT_TRUE(std::equal(after.begin() + 0x20200, after.begin() + 0x21000, before.begin() + 0x20200));
  EXPECT_EQ(after[0x21000], 0xFF);
  EXPECT_EQ(lib.UpdateExtFlashEqALC4082(0x2B9A, 0x0A01, 0x1F000, path.string()), -900);
}

// Flows under a root of their own whose deployment folder holds the codec's checksum table.
struct WithChecksumTable : Flows {
  WithChecksumTable() {
    const char* previous = std::getenv("CADRO_ROOT");
    if (previous) previous_root = previous;
    std::filesystem::create_directories(root / "local" / "cadro-deployment");
    std::filesystem::permissions(root / "local" / "cadro-deployment", std::filesystem::perms(0755));
    std::string table;
    for (int i = 0; i < 64; ++i) table += hvx::platform::to_hex(bytes{static_cast<std::uint8_t>(i * 37 + 11)});
    const auto file = root / "local" / "cadro-deployment" / "codec-checksum-table.hex";
    std::ofstream(file) << table << "\n";
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    ::setenv("CADRO_ROOT", root.c_str(), 1);
  }
  ~WithChecksumTable() override {
    if (previous_root)
      ::setenv("CADRO_ROOT", previous_root->c_str(), 1);
    else
      ::unsetenv("CADRO_ROOT");
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("codec_flows_root_" + std::to_string(::getpid()));
  std::optional<std::string> previous_root;
};

TEST_F(WithChecksumTable, TheDualBankUpdateRefusesAnImageShorterThanABankAndWritesABankWhole) {
  // A dual-bank image carries its checksum at 0xFFFE of a 0x20000-byte bank; a shorter one is
  // refused with the code of the ALC5516 update before the flash is touched.
  struct row {
    std::size_t length;
    int result;
  } rows[] = {{256, -14048}, {0xFFFF, -14048}, {0x1FFFF, -14048}, {0x20000, 0}};
  for (const auto& r : rows) {
    bytes image(r.length);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    const std::size_t mark = controls().size();
    ::testing::internal::CaptureStdout();
    const int result = lib.ALC5516_DualBank_Update(write(image));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, r.result) << r.length;
    rvc::RH_Close();
    const auto f = flash();
    if (r.result != 0) {
      for (const auto& c : controls_after(mark)) {
        EXPECT_NE(c["request"], 0x2F) << r.length << ": no flash write";
        EXPECT_NE(c.value("data", "").rfind("0205", 0), 0u) << r.length << ": no sector erase";
      }
      EXPECT_TRUE(std::all_of(f.begin() + 0x20000, f.begin() + 0x40000, [](std::uint8_t b) { return b == 0xFF; }))
          << r.length;
      continue;
    }
    // Written whole from 0x20000, with its checksum in place of bytes 0xFFFE and 0xFFFF.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0xFFFE, f.begin() + 0x20000));
    EXPECT_TRUE(std::equal(image.begin() + 0x10000, image.end(), f.begin() + 0x30000));
  }
}

TEST_F(Flows, TheDspVersionOfAFileAndACodecSectorEraseBySize) {
  bytes file(40, 0);
  const std::uint8_t record[8] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
  std::copy(std::begin(record), std::end(record), file.begin() + 32);
  std::optional<std::string> version;
  EXPECT_EQ(lib.GetDSPVerFromFile_ALC5516(write(file), version), 0);
  EXPECT_EQ(version, "4.3.2.1\n");
  file.resize(39);
  EXPECT_EQ(lib.GetDSPVerFromFile_ALC5516(write(file), version), -48);

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(lib.EraseExtCodecFlashSector(0x5A, 0x1000, 6));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error erase size! 4K multiple \n"), std::string::npos);
  rvc::RH_Close();
  const std::size_t mark = controls().size();
  EXPECT_TRUE(lib.EraseExtCodecFlashSector(0x5A, 0x1000, 8));
  std::size_t i2c = 0;
  for (const auto& c : controls_after(mark))
    if (c["request_type"] == 0x40 && c["request"] == 0x3E) ++i2c;
  EXPECT_EQ(i2c, 2u * 8 * 5);
}

TEST_F(Flows, AnEmptyRegisterListOpensNothing) {
  EXPECT_EQ(lib.ALC5685_WriteMemArray(json::array()), -22);
  EXPECT_TRUE(emulator.requests("usb_open").empty());
  json list = json::array({{{"addr", 0xD6AD}, {"val", 0}}, {{"addr", 0xFE21}, {"val", 0}}});
  EXPECT_EQ(lib.ALC5685_WriteMemArray(json::array({{{"addr", 0xD6AD}, {"val", 0x1F4}}})), 0);
  EXPECT_EQ(lib.ALC5685_ReadMemArray(list), 0);
  EXPECT_EQ(list[0]["val"], 0xF4);
  EXPECT_EQ(list[1]["val"], 0x10);
  json bad = json::array({{{"addr", 0xD6AD}}});
  EXPECT_EQ(lib.ALC5685_ReadMemArray(bad), -79);
}

}  // namespace
