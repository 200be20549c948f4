// The engine's storage reads and writes, its MMI registration, the file-system table's write and
// the batched data transfer, against the emulated headset behind a class A dongle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "emulator_process.hpp"
#include "library_folder_test.hpp"
#include "support.hpp"
#include "platform/devices/hex.hpp"
#include "tarsk/checksums.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

using json = nlohmann::json;
using testing::error_of;

json dongle(json headset) {
  headset["front"] = "a";
  return {{"id", "dongle"}, {"kind", "hid"}, {"vendor_id", 0x1A7C}, {"product_id", 0xA101}, {"serial", "SN1"}, {"ports", {1}},
          {"report_descriptor", "0600ff0901a1018508150026ff007508963f0009018102967e0009019102c0"},
          {"personality", "tarsk_headset"}, {"tarsk_headset", headset}};
}

Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

struct TarskReads : testing::library_folder_test {
  void TearDown() override {
    close();
    library_folder_test::TearDown();
  }
  // The engine bound to the dongle, with the headset answering its probe.
  std::shared_ptr<DeviceObj> open(json headset) {
    close();
    emulator = std::make_unique<hvx::testing::emulator_process>(json{{"devices", {dongle(std::move(headset))}}});
    EXPECT_TRUE(emulator->ready());
    ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
    facade = std::make_shared<ZV_HID_FWU>();
    facade->_hidProductID = "A101";
    facade->_hidSerialNo = "SN1";
    facade->connect_hid();
    EXPECT_TRUE(facade->IsHeadsetConnected);
    return facade->dev();
  }
  void close() {
    facade.reset();
    emulator.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
  }
  json state() { return emulator->command({{"cmd", "personality"}, {"device", "dongle"}, {"action", "state"}}); }
  // The packets the headset took after the connection's probe.
  std::vector<Bytes> requests() {
    std::vector<Bytes> out;
    const json s = state();
    for (const auto& r : s["requests"]) out.push_back(*hvx::platform::from_hex(r.get<std::string>()));
    if (!out.empty()) out.erase(out.begin());
    return out;
  }
  std::vector<int> commands() {
    std::vector<int> out;
    for (const auto& p : requests()) out.push_back(p[2] == 0x06 ? p[6] : p[2] * 0x100 + p[5]);
    return out;
  }
  std::unique_ptr<hvx::testing::emulator_process> emulator;
  std::shared_ptr<ZV_HID_FWU> facade;
};

TEST_F(TarskReads, FlashComesInTheHeadsetsChunks) {
  const Bytes region = counting(100);
  struct row {
    std::uint32_t length;
    std::size_t got;
    std::size_t fetches;
  };
  // The length asked goes up to a multiple of 4, so a read of 5 gives 8 bytes.
  for (const row r : {row{100, 100, 4}, row{5, 8, 1}, row{0, 0, 1}}) {
    SCOPED_TRACE(r.length);
    auto d = open({{"storage", {{"0x00200000", hvx::platform::to_hex(region)}}}});
    const Bytes read = d->readFlash(0x00200000, r.length, 1000000);
    EXPECT_EQ(read, Bytes(region.begin(), region.begin() + static_cast<long>(r.got)));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1 + r.fetches);
    // 50 41 06 s, length 10, the read with flag 1, the address and the rounded length.
    const std::uint8_t rounded = static_cast<std::uint8_t>((r.length + 3) / 4 * 4);
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].end()), (Bytes{0x0A, 0x00, 0x23, 0x01, 0x00, 0x00, 0x20, 0x00, rounded, 0x00, 0x00, 0x00}));
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(Bytes(sent[i].begin() + 4, sent[i].end()), (Bytes{0x01, 0x00, 0x24}));
    EXPECT_NE(log().find("send_OTA_CMD_STORAGE_READ"), std::string::npos);
  }
}

TEST_F(TarskReads, FailuresOfAFlashRead) {
  struct row {
    const char* name;
    json headset;
    std::uint32_t length;
    long long timeout_ms;
    const char* message;
  };
  const row rows[] = {
      {"refused", {{"storage_refused", true}}, 8, 1000000, "OTA_CMD_STORAGE_READ fail"},
      {"nothing comes", {{"storage_limit", 0}}, 8, 1000000, "read data length not enough, 0x00 < 0x08"},
      {"half comes", {{"storage_limit", 4}}, 8, 1000000, "read data length not enough, 0x04 < 0x08"},
      {"too slow", {{"storage_chunk", 4}, {"storage_delay_ms", 30}}, 16, 100, "read flash timeout"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = open(r.headset);
    const ZVError e = error_of([&] { d->readFlash(0x00200000, r.length, r.timeout_ms); });
    EXPECT_EQ(e.kind, ErrorKind::set_load_info_error);
    EXPECT_EQ(e.message, r.message);
  }
  // Three empty chunks in a row end the read: the third is the last request.
  auto d = open({{"storage_limit", 0}});
  (void)error_of([&] { d->readFlash(0x00200000, 8, 1000000); });
  EXPECT_EQ(commands(), (std::vector<int>{0x23, 0x24, 0x24, 0x24}));
}

TEST_F(TarskReads, ChipIdAndStorage) {
  auto d = open({{"chip_id", 0x12345678}});
  d->loadChipID();
  EXPECT_EQ(d->_chip_id, 0x12345678u);
  d->readStorage(0x4001CEE0, 4);
  EXPECT_TRUE(d->send_OTA_CMD_STORAGE_WRITE(0x00300000, 6));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 5u);
  // The chip id's read and the plain storage read carry flag 0; the write flag 1.
  EXPECT_EQ(Bytes(sent[0].begin() + 6, sent[0].end()), (Bytes{0x23, 0x00, 0x88, 0xE6, 0x01, 0x40, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(sent[2].begin() + 6, sent[2].end()), (Bytes{0x23, 0x00, 0xE0, 0xCE, 0x01, 0x40, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sent[3][6], 0x24);
  EXPECT_EQ(Bytes(sent[4].begin() + 6, sent[4].end()), (Bytes{0x22, 0x01, 0x00, 0x00, 0x30, 0x00, 0x08, 0x00, 0x00, 0x00}));
  EXPECT_EQ(state()["storage_writes"], json::parse(R"([{"flag": 1, "address": 3145728, "length": 8}])"));

  struct row {
    const char* name;
    json headset;
    std::function<void(DeviceObj&)> call;
    const char* message;
  };
  const row rows[] = {
      {"chip id refused", {{"storage_refused", true}}, [](DeviceObj& o) { o.loadChipID(); }, "OTA_CMD_STORAGE_READ fail"},
      {"chip id of 3 bytes", {{"storage_limit", 3}}, [](DeviceObj& o) { o.loadChipID(); }, "Read ChipID fail"},
      {"storage refused", {{"storage_refused", true}}, [](DeviceObj& o) { o.readStorage(0x4001CEE0, 4); }, "OTA_CMD_STORAGE_READ fail"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = open(r.headset);
    const ZVError error = error_of([&] { r.call(*e); });
    EXPECT_EQ(error.kind, ErrorKind::connect_error);
    EXPECT_EQ(error.message, r.message);
    EXPECT_EQ(e->_chip_id, 0u);
    EXPECT_EQ(e->chipID(), 0u) << "chipID swallows the failure";
  }
}

TEST_F(TarskReads, MmiRegistration) {
  auto d = open(json::object());
  EXPECT_TRUE(d->registerMMI(true, 100000));
  EXPECT_TRUE(state()["mmi"].get<bool>());
  EXPECT_TRUE(d->registerMMI(false, 100000));
  EXPECT_FALSE(state()["mmi"].get<bool>());
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x50, 0x41, 0x03, sent[0][3], 0x02, 0xFD, 0x01}));
  EXPECT_EQ(sent[1], (Bytes{0x50, 0x41, 0x03, sent[1][3], 0x02, 0xFD, 0x00}));
  EXPECT_NE(sent[0][3], 0) << "numbered like any request";
  emulator->command({{"cmd", "personality"}, {"device", "dongle"}, {"fault", "silent"}});
  EXPECT_FALSE(d->registerMMI(true, 200));
}

TEST_F(TarskReads, FileSystemTableIsWrittenLikeAnImage) {
  const Bytes table = counting(140);
  auto d = open(json::object());
  d->writeFST(table);
  // OTA mode, the chip id's read, erase, load information of type 1, two blocks, CRC-16, update.
  EXPECT_EQ(commands(), (std::vector<int>{0x30, 0x23, 0x24, 0x35, 0x36, 0x37, 0x37, 0x38, 0x39}));
  const auto sent = requests();
  EXPECT_EQ(Bytes(sent[4].begin() + 6, sent[4].end()), (Bytes{0x36, 0x01, 140, 0x00, 0x00, 0x00}));
  EXPECT_NE(log().find("update_FST_OK"), std::string::npos);
  const std::string path = (root() / "flash.bin").string();
  ASSERT_EQ(emulator->command({{"cmd", "personality"}, {"device", "dongle"}, {"action", "dump_firmware"}, {"file", path}})["ok"], true);
  EXPECT_EQ(hvx::testing::read_file(path), std::string(table.begin(), table.end()));

  d = open({{"crc_mismatch", 1}});
  const ZVError e = error_of([&] { d->writeFST(table); });
  EXPECT_EQ(e.kind, ErrorKind::crc_error);
  EXPECT_EQ(e.message, "CRC Error");
  EXPECT_EQ(commands().back(), 0x38) << "no update after a mismatch";
}

TEST_F(TarskReads, BatchedTransferCountsThePositiveAnswers) {
  // Batches of 100 bytes, the last one unpadded; each answer needs data behind its status to count.
  for (const bool with_data : {true, false}) {
    SCOPED_TRACE(with_data);
    auto d = open(with_data ? json{{"load_more_data", "00"}} : json::object());
    d->_bleMode = BLEMode::NONE;
    const Bytes data = counting(250);
    if (with_data) {
      d->writeData(data);
    } else {
      const ZVError e = error_of([&] { d->writeData(data); });
      EXPECT_EQ(e.kind, ErrorKind::more_frame_ack_not_enough);
      EXPECT_EQ(e.message, ", _moreFrameCount=0 ,listBatch.Count=3");
    }
    EXPECT_EQ(d->_loadMoreCount, 250);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 7u + 100u);
    EXPECT_EQ(sent[1].size(), 7u + 100u);
    EXPECT_EQ(sent[2].size(), 7u + 50u);
    EXPECT_EQ(Bytes(sent[2].begin() + 7, sent[2].end()), Bytes(data.begin() + 200, data.end()));
    EXPECT_NE(log().find("_pre_sent_count=2"), std::string::npos);
  }
}

TEST(TarskEngineState, TheEngineStartsAsTheHeadsetsDefaults) {
  const DeviceObj d;
  EXPECT_EQ(d._devName, "device");
  EXPECT_EQ(d._grs_status, GRS_STATUS::Unknow);
  EXPECT_TRUE(d._isPowerON);
  EXPECT_FALSE(d._isAutoRegMMI);
  EXPECT_TRUE(d._listLastState.empty());
  EXPECT_FALSE(d._fst);
  const std::pair<std::uint8_t, std::optional<GRS_STATUS>> roles[] = {
      {0, GRS_STATUS::Standalone_L}, {1, GRS_STATUS::Standalone_R}, {2, GRS_STATUS::GRS_L},
      {3, GRS_STATUS::GRS_R},        {4, GRS_STATUS::Unknow},       {5, std::nullopt}};
  for (const auto& [raw, role] : roles) EXPECT_EQ(grs_status_from_raw(raw), role) << int(raw);
}

}  // namespace
}  // namespace tarsk
