// The DFU file: its CRC against zlib's, files made by dfu-util's dfu-suffix, the checks of the
// suffix, auxiliary data, save and load, and the description text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "fwupdaters/halvo_dongle/hid_dfu/crc32.h"
#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// The suffix CRC is zlib's CRC-32 without its final inversion.
uint32_t oracleCrc(const Bytes& data) {
  // For no bytes zlib returns 0, so the result is 0xFFFFFFFF, the register's starting value.
  return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size()))) ^
         0xFFFFFFFFu;
}

// Repeatable pseudo-random bytes from a linear congruential generator whose 32-bit arithmetic
// wraps. Bits 16 to 23 are taken because the low bits of such a generator repeat quickly. With
// seed 7 the first x is 3429651764 (0xCC6C5534), which gives the byte 0x6C.
Bytes pattern(std::size_t n, uint8_t seed = 7) {
  Bytes b(n);
  uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// The suffix fields that makeFile() writes. A test changes one of them to get a file with that
// single defect.
struct Suffix {
  uint16_t device = 0xFFFF, product = 0x0001, vendor = 0x0A12, dfu = 0x0100;
  uint8_t sig[3] = {'U', 'F', 'D'};
  int length = -1;  // -1: aux size + 16
};

// A DFU file built by the test from the layout, its CRC from zlib.
Bytes makeFile(const Bytes& payload, const Bytes& aux, const Suffix& s = {}) {
  Bytes f = payload;
  f.insert(f.end(), aux.begin(), aux.end());
  // The length byte counts the auxiliary bytes, the 12 fixed bytes below and the 4 CRC bytes, so 4
  // auxiliary bytes give 20. One byte holds at most 255, which limits auxiliary data to 239 bytes.
  const uint8_t length = static_cast<uint8_t>(s.length < 0 ? aux.size() + 16 : s.length);
  // Multi-byte fields are little-endian: vendor 0x0A12 is stored as 12 0A. The shifts give this
  // order on any host.
  const uint8_t fixed[12] = {uint8_t(s.device), uint8_t(s.device >> 8), uint8_t(s.product),
                             uint8_t(s.product >> 8), uint8_t(s.vendor), uint8_t(s.vendor >> 8),
                             uint8_t(s.dfu), uint8_t(s.dfu >> 8), s.sig[0], s.sig[1], s.sig[2],
                             length};
  f.insert(f.end(), fixed, fixed + 12);
  // The CRC covers everything before it, including fields a test has altered. Such a file still
  // has a matching CRC, so only a check of the field itself can refuse it.
  const uint32_t crc = oracleCrc(f);
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return f;
}

// Gives each test a new temporary directory and removes it with its contents afterwards, so tests
// can reuse file names without meeting each other's files.
class DfuFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dfu_firmware_test.XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so tmpl must be writable and holds the real
    // directory name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Opening it truncates, which lets a loop write the same name again.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes payloadOf(const bk::DfuFirmware& fw) {
    return fw.size() ? Bytes(fw.data(), fw.data() + fw.size()) : Bytes{};
  }
  static Bytes auxOf(const bk::DfuFirmware& fw) {
    return fw.auxSize() ? Bytes(fw.auxData(), fw.auxData() + fw.auxSize()) : Bytes{};
  }
  // The state expected after clear() and after a failed load: no payload, no auxiliary data, the
  // ids at 0xFFFF, but the DFU release at 0x0100.
  static bool isCleared(const bk::DfuFirmware& fw) {
    return fw.size() == 0 && fw.auxSize() == 0 && fw.dfuRelease() == 0x0100 &&
           fw.vendorId() == 0xFFFF && fw.productId() == 0xFFFF && fw.deviceRelease() == 0xFFFF;
  }

  fs::path dir_;
};

TEST_F(DfuFirmwareTest, CrcMatchesZlibWithoutFinalInversion) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The usual CRC-32 check value for these nine digits is 0xCBF43926; without the final inversion
  // it is 0x340BC6D9.
  EXPECT_EQ(bk::CRC32::update(0xFFFFFFFFu, check, sizeof check), 0x340BC6D9u);
  EXPECT_EQ(bk::CRC32::crcTable[1], 0x77073096u);
  EXPECT_EQ(bk::CRC32::crcTable[255], 0x2D02EF8Du);
  for (std::size_t n : {0u, 1u, 15u, 1017u, 65536u}) {
    // The seed is the low byte of n, so 1017 gives seed 249 and 65536 gives seed 0. The
    // zero-length case expects the starting value back unchanged.
    const Bytes data = pattern(n, static_cast<uint8_t>(n));
    EXPECT_EQ(bk::CRC32::update(bk::CRC32::kInitial, data.data(), data.size()), oracleCrc(data))
        << n << " bytes";
  }
}

TEST_F(DfuFirmwareTest, LoadsAFileMadeByDfuSuffixAndSavesItByteForByte) {
  const Bytes payload = pattern(5000);
  const std::string path = write("fw.dfu", payload);
  // The tool appends its 16-byte suffix to the file in place, so the file is read again below to
  // get the reference bytes.
  const std::string cmd = "dfu-suffix -v 0a12 -p 0001 -d ffff -a " + path + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "dfu-suffix (dfu-util) is needed";
  const Bytes file = read(path);
  ASSERT_EQ(file.size(), payload.size() + 16);

  bk::DfuFirmware fw;
  ASSERT_TRUE(fw.load(path.c_str(), false));
  EXPECT_EQ(fw.vendorId(), 0x0A12);
  EXPECT_EQ(fw.productId(), 0x0001);
  EXPECT_EQ(fw.deviceRelease(), 0xFFFF);
  EXPECT_EQ(fw.dfuRelease(), 0x0100);
  EXPECT_EQ(payloadOf(fw), payload);
  EXPECT_EQ(fw.auxSize(), 0u);

  const std::string again = (dir_ / "again.dfu").string();
  ASSERT_TRUE(fw.save(again.c_str()));
  EXPECT_EQ(read(again), file);
  // Saving must not leave its partial file beside the finished one.
  EXPECT_FALSE(fs::exists(again + ".partial"));
  // The external tool checks the saved suffix as well, so the result does not rest on this class
  // reading back its own output.
  const std::string check = "dfu-suffix -c " + again + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(DfuFirmwareTest, FileSizesOutsideTheLimitsAreRefused) {
  bk::DfuFirmware fw;
  // 15 bytes is one less than the suffix alone needs.
  EXPECT_FALSE(fw.load(write("short", Bytes(15, 0)).c_str(), false));
  const std::string huge = write("huge", {});
  // One byte more than 1 GiB. Both load modes must refuse it, even the one that reads no payload.
  fs::resize_file(huge, 0x40000001);  // sparse: costs no disk
  EXPECT_FALSE(fw.load(huge.c_str(), true));
  EXPECT_FALSE(fw.load(huge.c_str(), false));
  EXPECT_FALSE(fw.load((dir_ / "missing").c_str(), false));

  // The smallest file that loads is a bare 16-byte suffix, which gives an empty payload and valid
  // ids.
  const Bytes onlySuffix = makeFile({}, {});
  ASSERT_EQ(onlySuffix.size(), 16u);
  ASSERT_TRUE(fw.load(write("suffix", onlySuffix).c_str(), false));
  EXPECT_EQ(fw.size(), 0u);
  EXPECT_EQ(fw.vendorId(), 0x0A12);
}

// Flips the lowest bit of each byte in turn. The file has 60 bytes: payload 0 to 39, auxiliary
// data 40 to 43, ids 44 to 49, DFU release 50 and 51, signature 52 to 54, length 55 and CRC 56 to
// 59.
TEST_F(DfuFirmwareTest, AnyChangedByteFailsTheFullLoadButNotTheSuffixOnlyLoad) {
  const Bytes payload = pattern(40);
  const Bytes aux = {1, 2, 3, 4};
  const Bytes good = makeFile(payload, aux);
  const std::size_t n = good.size();
  for (std::size_t i = 0; i < n; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    const std::string path = write("bad", bad);
    bk::DfuFirmware fw;
    // Filled first, so that the check below proves a failed load drops old contents; an object
    // that started empty would pass without that.
    fw.setData(payload.data(), payload.size());
    EXPECT_FALSE(fw.load(path.c_str(), false)) << "byte " << i;
    EXPECT_TRUE(isCleared(fw)) << "byte " << i;
    // Payload, auxiliary bytes, the three ids and the CRC are not checked by a suffix-only load.
    const bool checkedBySuffix = (i >= n - 10 && i < n - 4);
    // Nothing is asserted here about a suffix-only load for bytes 50 to 55, since a flipped bit
    // there can still leave an acceptable field: byte 50 turns the release 0x0100 into 0x0101.
    if (!checkedBySuffix) {
      EXPECT_TRUE(fw.load(path.c_str(), true)) << "byte " << i;
      EXPECT_EQ(fw.size(), 0u);
    }
  }
}

// The CRC is computed after the damage and matches, so each refusal must come from a field check,
// in both load modes.
TEST_F(DfuFirmwareTest, DamagedSuffixFieldsAreRefused) {
  struct Case {
    const char* what;
    Suffix suffix;
    std::size_t auxSize;
  };
  Suffix lowRelease;
  lowRelease.dfu = 0x00FF;
  Suffix shortLength;
  shortLength.length = 15;
  Suffix swapped;
  swapped.sig[0] = 'D';
  swapped.sig[2] = 'U';
  Suffix longerThanFile;
  // The file has only 30 + 16 = 46 bytes, so a suffix of 200 would begin before its start.
  longerThanFile.length = 200;
  const Case cases[] = {{"bcdDFU 0x00FF", lowRelease, 0},
                        {"L = 15", shortLength, 0},
                        {"signature DFU", swapped, 0},
                        {"L beyond the file", longerThanFile, 0}};
  for (const auto& c : cases) {
    const std::string path = write("case", makeFile(pattern(30), Bytes(c.auxSize, 9), c.suffix));
    bk::DfuFirmware fw;
    EXPECT_FALSE(fw.load(path.c_str(), false)) << c.what;
    EXPECT_FALSE(fw.load(path.c_str(), true)) << c.what;
    EXPECT_TRUE(isCleared(fw)) << c.what;
  }
}

TEST_F(DfuFirmwareTest, AuxiliaryBytesSitBetweenPayloadAndSuffix) {
  const Bytes payload = pattern(100);
  const Bytes aux = {0xA0, 0xA1, 0xA2, 0xA3};
  Suffix s;
  s.device = 0x0123;
  s.product = 0xA111;
  s.vendor = 0x2B9A;
  s.dfu = 0x011A;
  const Bytes file = makeFile(payload, aux, s);
  // The length byte sits just before the 4 CRC bytes, hence size - 5; 4 auxiliary bytes + 16 make
  // 20.
  ASSERT_EQ(file[file.size() - 5], 20);
  const std::string path = write("aux.dfu", file);

  bk::DfuFirmware fw;
  ASSERT_TRUE(fw.load(path.c_str(), false));
  EXPECT_EQ(fw.size(), file.size() - 20);
  EXPECT_EQ(payloadOf(fw), payload);
  EXPECT_EQ(auxOf(fw), aux);
  EXPECT_EQ(fw.deviceRelease(), 0x0123);
  EXPECT_EQ(fw.productId(), 0xA111);
  EXPECT_EQ(fw.vendorId(), 0x2B9A);
  EXPECT_EQ(fw.dfuRelease(), 0x011A);

  // A suffix-only load still delivers the auxiliary data and the ids, but no payload.
  bk::DfuFirmware head;
  ASSERT_TRUE(head.load(path.c_str(), true));
  EXPECT_EQ(head.size(), 0u);
  EXPECT_EQ(auxOf(head), aux);
  EXPECT_EQ(head.vendorId(), 0x2B9A);

  const std::string again = (dir_ / "again.dfu").string();
  ASSERT_TRUE(fw.save(again.c_str()));
  EXPECT_EQ(read(again), file);
}

TEST_F(DfuFirmwareTest, SaveThenLoadGivesAnEqualObject) {
  bk::DfuFirmware fw;
  const Bytes payload = pattern(20000);
  // The payload goes in as 12000 and then 8000 bytes, so the append has to grow the buffer and
  // keep what is already there.
  fw.setData(payload.data(), 12000);
  fw.append(payload.data() + 12000, payload.size() - 12000);
  // 239 is the largest auxiliary size: 239 + 16 = 255 just fits the length byte.
  const Bytes aux = pattern(239, 3);
  ASSERT_TRUE(fw.setAuxData(aux.data(), aux.size()));
  fw.setVendorId(0x2B9A);
  fw.setProductId(0xA112);
  fw.setDeviceRelease(0x0214);
  fw.setDfuRelease(0x0101);
  const std::string path = (dir_ / "saved.dfu").string();
  ASSERT_TRUE(fw.save(path.c_str()));
  EXPECT_EQ(read(path).size(), payload.size() + 239 + 16);

  bk::DfuFirmware loaded;
  ASSERT_TRUE(loaded.load(path.c_str(), false));
  EXPECT_TRUE(loaded.equals(fw));
  EXPECT_EQ(payloadOf(loaded), payload);

  // A difference in one id field alone must make the objects unequal.
  loaded.setDeviceRelease(0x0215);
  EXPECT_FALSE(loaded.equals(fw));
  EXPECT_FALSE(fw.save((dir_ / "no" / "such" / "dir.dfu").c_str()));
}

TEST_F(DfuFirmwareTest, AuxiliaryDataBelow240BytesOnly) {
  bk::DfuFirmware fw;
  const Bytes old = {5, 6, 7};
  ASSERT_TRUE(fw.setAuxData(old.data(), old.size()));
  // 240 + 16 = 256 no longer fits the length byte. This refusal and the one for a null pointer
  // must leave the old data in place.
  const Bytes big(240, 1);
  EXPECT_FALSE(fw.setAuxData(big.data(), big.size()));
  EXPECT_FALSE(fw.setAuxData(nullptr, 3));
  EXPECT_EQ(auxOf(fw), old);
  // A zero length removes the auxiliary data and succeeds, even though the pointer is not null.
  EXPECT_TRUE(fw.setAuxData(big.data(), 0));
  EXPECT_EQ(fw.auxSize(), 0u);
}

TEST_F(DfuFirmwareTest, ResizeGrowsInSteps_CopiesAreDeep_ClearAndEraseReset) {
  bk::DfuFirmware fw;
  // Capacity starts at 16384 bytes for a single byte, stays there for 8192, and becomes 32768 for
  // 16385. Shrinking to 10 bytes keeps it.
  fw.resize(1, true);
  EXPECT_EQ(fw.capacity(), 16384u);
  fw.resize(8192, true);
  EXPECT_EQ(fw.capacity(), 16384u);
  fw.resize(16385, true);
  EXPECT_EQ(fw.capacity(), 32768u);
  EXPECT_EQ(payloadOf(fw), Bytes(16385, 0));
  fw.resize(10, false);
  EXPECT_EQ(fw.size(), 10u);
  EXPECT_EQ(fw.capacity(), 32768u);

  const Bytes aux = {1, 2};
  fw.setAuxData(aux.data(), aux.size());
  fw.setVendorId(0x2B9A);
  bk::DfuFirmware copy(fw);
  EXPECT_TRUE(copy.equals(fw));
  // The copy must own a separate buffer; otherwise the append below would also change the source.
  EXPECT_NE(copy.data(), fw.data());
  copy.append(aux.data(), aux.size());
  EXPECT_EQ(fw.size(), 10u);

  // erase() drops only the payload, while clear() also resets the auxiliary data and the ids.
  fw.erase();
  EXPECT_EQ(fw.size(), 0u);
  EXPECT_EQ(auxOf(fw), aux);
  EXPECT_EQ(fw.vendorId(), 0x2B9A);
  fw.clear();
  EXPECT_TRUE(isCleared(fw));
}

TEST_F(DfuFirmwareTest, DescriptionShowsFieldsDumpsAndTheCsrHeader) {
  bk::DfuFirmware fw;
  Bytes payload(100, 0);
  const char head[] = "CSR-dfu";
  std::copy(head, head + 7, payload.begin());
  // Byte 7 ends the file id and prints as a dot. Bytes 8 and 9 hold the version, little-endian, so
  // 02 01 reads 0x0102. Byte 10 starts the file length and byte 14 the header length, 0x50 = 80.
  // The description fills bytes 16 to 79, so its 12 characters are followed by 52 dots.
  payload[7] = 0x01;
  payload[8] = 0x02;
  payload[9] = 0x01;
  payload[10] = 100;
  payload[14] = 0x50;
  const char desc[] = "Dongle image";
  std::copy(desc, desc + 12, payload.begin() + 16);
  fw.setData(payload.data(), payload.size());
  const Bytes aux = {0x41, 0x42, 0x00, 0x7F};
  fw.setAuxData(aux.data(), aux.size());
  fw.setVendorId(0x2B9A);
  fw.setProductId(0xA111);
  fw.setDeviceRelease(0x0001);

  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = ::open_memstream(&text, &length);
  ASSERT_NE(out, nullptr);
  // Two dump lines of 4 bytes show 8 of the 100 bytes, which leaves the 92 reported as not shown.
  fw.printDescription(out, "dongle", 2, 4);
  // The buffer and length of open_memstream() are read only after the stream is closed, and the
  // buffer must then be freed by the caller.
  std::fclose(out);
  const std::string got(text, length);
  std::free(text);

  char first[64];
  std::snprintf(first, sizeof first, "Firmware object @ %p: dongle\n", static_cast<void*>(&fw));
  const std::string expected = std::string(first) +
      "  VendorID:        0x2b9a\n"
      "  ProductID:       0xa111\n"
      "  DeviceRelease:   0x0001\n"
      "  Aux data size:   4 bytes\n"
      "    AuxData:  41 42 00 7f : AB..\n"
      "  Firmware size:   100 bytes\n"
      "    Firmware\n"
      "        00000000:  43 53 52 2d : CSR-\n"
      "        00000004:  64 66 75 01 : dfu.\n"
      "        (92 of 100 bytes not shown)\n"
      "  CSR file id:     CSR-dfu.\n"
      "  CSR file vers:   0x0102\n"
      "  CSR file len:    0x0064\n"
      "  CSR hdr len:     0x0050\n"
      "  CSR file desc:   Dongle image" + std::string(52, '.') + "\n";
  EXPECT_EQ(got, expected);

  // The header now claims 99 bytes while the payload still has 100, which must add the note. With
  // zero dump lines the firmware dump has to disappear altogether.
  payload[10] = 99;
  fw.setData(payload.data(), payload.size());
  out = ::open_memstream(&text, &length);
  fw.printDescription(out, "dongle", 0, 16);
  std::fclose(out);
  const std::string second(text, length);
  std::free(text);
  EXPECT_NE(second.find("  CSR file len:    0x0063 Note: does not match firmware data size\n"),
            std::string::npos);
  EXPECT_EQ(second.find("    Firmware"), std::string::npos);
}

}  // namespace
