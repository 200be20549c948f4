// The DFU engine, its connection, the HID engine and the USB discovery over in-process fakes of
// the platform's HID and USB layers that hold emulated DFU-mode dongles.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/util/fwu_clock.h"
#include "fake_dfu_device.hpp"
#include "fwupdaters/halvo_dongle/hid_dfu/csr_hid_dfu.h"
#include "fwupdaters/halvo_dongle/hid_dfu/hid_dfu_connection.h"
#include "fwupdaters/halvo_dongle/hid_dfu/hid_engine.h"
#include "fwupdaters/halvo_dongle/hid_dfu/run_loop.h"
#include "fwupdaters/halvo_dongle/hid_dfu/usb_discovery.h"
#include "hardware_device/hid_device.hpp"

namespace {

using halvo_test::bytes;
using halvo_test::fake_dfu_dongle;
using halvo_test::fake_hid_service;
using halvo_test::fake_usb_service;

// Keeps error and info text in two separate streams, so a test can compare the exact lines of one
// kind without the other kind mixed in. It ignores set_quiet and keeps answering false, so code
// that asks quiet() is told to go on logging.
class recording_logger final : public hvx::logger {
 public:
  std::ostream& error() override { return m_error; }
  std::ostream& info() override { return m_info; }
  void set_quiet(bool) override {}
  bool quiet() const override { return false; }
  std::string errors() const { return m_error.str(); }
  std::string infos() const { return m_info.str(); }

 private:
  std::ostringstream m_error, m_info;
};

constexpr std::uint32_t kLocation = 0x01300000;
constexpr std::uint16_t kVendor = 0x2B9A, kProduct = 0xA111;

// Each test starts with one dongle that both fakes list under the same vendor, product and
// location, because the USB side finds a device and the HID side opens it. Tests arm a fault by
// changing the shared dongle object, which the HID fake also holds, so the change takes effect on
// a connection that is already open.
struct HalvoDfuEngine : ::testing::Test {
  std::shared_ptr<fake_hid_service> hid = std::make_shared<fake_hid_service>();
  std::shared_ptr<fake_usb_service> usb = std::make_shared<fake_usb_service>();
  std::shared_ptr<fake_dfu_dongle> dongle = std::make_shared<fake_dfu_dongle>();
  recording_logger log;

  void SetUp() override {
    // The clock setting and the two services are process-wide, so TearDown undoes all three.
    // Anything left over would reach the next test.
    hvx::fwu::clock::set_percent_for_testing(1);
    hardware_device::util::set_hid_service(hid);
    bk::setUsbService(usb);
    hid->add(dongle, kLocation, kVendor, kProduct);
    usb->add(kVendor, kProduct, kLocation);
  }
  void TearDown() override {
    hardware_device::util::set_hid_service(nullptr);
    bk::setUsbService(nullptr);
    hvx::fwu::clock::reset_for_testing();
  }
  // Byte i is i * 7 + 3 cut to 8 bits: 3, 10, 17 and so on, repeating only after 256 bytes. As
  // 1017 is no multiple of 256, block 0 starts with 3 but block 1 with 210, so swapped or repeated
  // blocks show when payloads are compared. The ids set here differ from the dongle's, and an
  // update takes the image all the same.
  static bk::DfuFirmware image(std::size_t size) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    bk::DfuFirmware f;
    f.setVendorId(0x0A12);
    f.setProductId(0x0001);
    f.setData(data.data(), data.size());
    return f;
  }
  // The records the fake took, as (block, length), the closing one included.
  std::vector<std::pair<int, int>> records() {
    std::vector<std::pair<int, int>> out;
    // A connection's own thread may be adding to the log, so it is read under the fake's mutex.
    std::lock_guard<std::mutex> lock(hid->m_mutex);
    // A record is a 1023-byte report with id 1: the block number is in bytes 2 and 3, the data
    // length in bytes 4 and 5, low byte first, and the data starts at byte 6. A length of 966 is
    // stored as C6 03. The size is tested before r[0] is read, so a report of another size is
    // passed over.
    for (const auto& [op, r] : hid->log)
      if (op == "set" && r.size() == 1023 && r[0] == 1) out.push_back({r[2] | (r[3] << 8), r[4] | (r[5] << 8)});
    return out;
  }
};

// The payload is cut every 1017 bytes, and a record of length 0 ends it, numbered one past the
// last data record. So 3000 bytes give blocks 0 and 1 full, block 2 with 3000 - 2034 = 966 bytes
// and block 3 empty. An exact multiple gets no extra data record, and an empty payload is just the
// closing block 0.
TEST_F(HalvoDfuEngine, PayloadsBecomeRecordsOf1017BytesAndAClosingRecord) {
  struct Case {
    std::size_t size;
    std::vector<std::pair<int, int>> records;
  };
  for (const Case& c : {Case{1017, {{0, 1017}, {1, 0}}}, Case{1018, {{0, 1017}, {1, 1}, {2, 0}}},
                        Case{0, {{0, 0}}}, Case{3000, {{0, 1017}, {1, 1017}, {2, 966}, {3, 0}}}}) {
    SCOPED_TRACE(c.size);
    *dongle = fake_dfu_dongle();
    // The dongle is overwritten in place, because the service holds that same object and a new one
    // would not be seen. The log goes back to empty as well, since records() reads it from its
    // start.
    hid->log.clear();
    bk::CsrHidDfu dfu(log);
    // The last three arguments are usage 1, usage page 0xFF00 and instance index 0.
    ASSERT_TRUE(dfu.connect(bk::UsbIdentifier(kVendor, kProduct, kLocation), 1, 0xFF00, 0));
    std::vector<double> reports;
    const auto f = image(c.size);
    EXPECT_TRUE(dfu.update([&](double p, bk::CsrHidDfu::Activity) { reports.push_back(p); }, f, false));
    EXPECT_EQ(records(), c.records);
    EXPECT_EQ(dongle->payload, bytes(f.data(), f.data() + f.size()));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back(), 100);
    // Every record is zero after its data.
    std::lock_guard<std::mutex> lock(hid->m_mutex);
    for (const auto& [op, r] : hid->log) {
      if (op == "set" && r[0] == 1) {
        // The zeros start right after the data: at byte 7 for a record of one byte, and at byte 6
        // for the closing record. Bytes of an earlier, longer block left in a reused buffer would
        // be caught here.
        for (std::size_t i = 6 + (r[4] | (r[5] << 8)); i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;
      }
    }
  }
  EXPECT_EQ(log.errors(), "");
}

TEST_F(HalvoDfuEngine, ProgressIsThinnedToTheInterval) {
  bk::CsrHidDfu dfu(log);
  ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
  std::vector<double> download;
  // 100000 bytes make 99 data records: 98 full ones, which hold 99666 bytes, and one of 334.
  ASSERT_TRUE(dfu.update(
      [&](double p, bk::CsrHidDfu::Activity a) {
        if (a == bk::CsrHidDfu::download) download.push_back(p);
      },
      image(100000), false));
  // Without enough reports the loop below would compare little or nothing and still pass.
  ASSERT_GT(download.size(), 10u);
  for (std::size_t i = 1; i < download.size(); ++i) EXPECT_GE(download[i] - download[i - 1], 0.25);
  // The download phase covers 0 to 75 percent; the rest of the scale belongs to the final phase.
  EXPECT_DOUBLE_EQ(download.back(), 75.0);

  // The interval is clamped to 0.1 to 100: 0.05 is raised to 0.1, 500 is lowered to 100, and 2 is
  // taken as given.
  for (auto [given, taken] : {std::pair{0.05, 0.1}, std::pair{500.0, 100.0}, std::pair{2.0, 2.0}}) {
    dfu.setProgressCallbackInterval(given);
    EXPECT_DOUBLE_EQ(dfu.progressCallbackInterval(), taken);
  }
}

// A refused final record still makes update return true and only logs an error, while a busy state
// that does not end or a malformed status makes it return false. The 2000 bytes travel as blocks 0
// and 1, with 1017 and 983 bytes, so the closing record is block 2, the number in the expected
// line.
TEST_F(HalvoDfuEngine, StatusFaultsFailWithTheirLines) {
  struct Case {
    const char* name;
    std::function<void(fake_dfu_dongle&)> arm;
    bool result;
    const char* line;
  };
  const Case cases[] = {
      {"busy forever", [](auto& d) { d.busy_forever = true; }, false,
       "CsrHidDfu::update: device state error 4, 0 @0\n"},
      {"8-byte status", [](auto& d) { d.long_status = true; }, false,
       "CsrHidDfu::getDeviceStatus: get-status returned malformed data\n"},
      {"refused final record", [](auto& d) { d.refuse_final = true; }, true,
       "CsrHidDfu::update: error writing final record @2 - device may be corrupt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *dongle = fake_dfu_dongle();
    recording_logger lines;
    bk::CsrHidDfu dfu(lines);
    ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
    // The fault is armed only after connect, so that connecting meets a healthy dongle and the
    // failure belongs to update.
    c.arm(*dongle);
    EXPECT_EQ(dfu.update(nullptr, image(2000), false), c.result);
    // Only the presence of the line is checked, as other lines may be logged around it.
    EXPECT_NE(lines.errors().find(c.line), std::string::npos) << lines.errors();
  }
  // Busy forever: one retry after a second, then the record's line.
  *dongle = fake_dfu_dongle();
  recording_logger lines;
  bk::CsrHidDfu dfu(lines);
  ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
  dongle->busy_forever = true;
  EXPECT_FALSE(dfu.update(nullptr, image(2000), false));
  EXPECT_EQ(lines.infos(),
            "CsrHidDfu::update: getDeviceStatus() returned state DownloadBusy.\n"
            "CsrHidDfu::update: waiting(1s) before second retry to getDeviceStatus.\n");
  // The update gives up on block 0, so block 1 and the closing record must not have been sent.
  EXPECT_EQ(dongle->blocks, std::vector<int>{0});
  EXPECT_EQ(dongle->status_reads, 3);  // idle check, the record's status and its retry
}

// State 10 is the DFU error state, which a clear-status request leaves without a reset. State 4,
// download busy, stands for the other states, where setDeviceToIdle resets the device and has to
// find it again.
TEST_F(HalvoDfuEngine, AnErrorStateIsClearedAndAnyOtherStateReset) {
  dongle->state = 10;
  {
    bk::CsrHidDfu dfu(log);
    ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
    EXPECT_TRUE(dfu.setDeviceToIdle());
    EXPECT_EQ(dongle->clears, 1);
    // The reset count carries on into the next block, which reuses this dongle, so the 1 expected
    // there is due to that block alone.
    EXPECT_EQ(dongle->resets, 0);
  }
  dongle->state = 4;
  {
    bk::CsrHidDfu dfu(log);
    ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
    EXPECT_TRUE(dfu.setDeviceToIdle());  // reset, found again by its location
    EXPECT_EQ(dongle->resets, 1);
    EXPECT_TRUE(dfu.isConnected());
  }
  EXPECT_EQ(log.errors(), "");
}

// The reset itself is sent, as the count of 1 shows; what fails is finding the device again. The
// wait for it has to end by itself with false.
TEST_F(HalvoDfuEngine, ADeviceThatDoesNotComeBackAfterItsResetTimesOut) {
  dongle->state = 4;
  dongle->gone_after_reset = true;
  bk::CsrHidDfu dfu(log);
  ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
  EXPECT_FALSE(dfu.setDeviceToIdle());
  EXPECT_EQ(dongle->resets, 1);
  const std::string errors = log.errors();
  // Failed attempts to reopen the device may log lines of their own first, so only the text from
  // the last CsrHidDfu line on is compared. With no such line rfind gives npos and substr throws,
  // which fails the test too.
  EXPECT_EQ(errors.substr(errors.rfind("CsrHidDfu::")),
            "CsrHidDfu::setDeviceToIdle: timeout reaquiring device after reset\n");
}

TEST_F(HalvoDfuEngine, InputReportsAreQueuedAndARemovedDeviceIsNotWritten) {
  bk::HidEngine engine(log);
  ASSERT_TRUE(engine.open(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
  auto* connection = hid->last_opened;
  ASSERT_NE(connection, nullptr);
  connection->deliver({5, 1, 2});
  connection->deliver({6, 9});
  std::vector<std::uint8_t> report;
  // Asking for id 6 takes that report from behind the one with id 5, which stays queued for the
  // next call. Reports with another id are thus neither dropped nor returned by mistake.
  EXPECT_TRUE(engine.asyncGetNextReport(6, report, 10));  // queued: at once
  EXPECT_EQ(report, (std::vector<std::uint8_t>{6, 9}));
  EXPECT_TRUE(engine.asyncGetNextReport(bk::HidEngine::kAnyReport, report, 10));
  EXPECT_EQ(report, (std::vector<std::uint8_t>{5, 1, 2}));
  EXPECT_FALSE(engine.asyncGetNextReport(7, report, 100));  // never comes: after the time-out
  // A time-out also empties the caller's vector, which still held the report with id 5.
  EXPECT_TRUE(report.empty());

  connection->removed();
  EXPECT_FALSE(engine.isPresent());
  // The count is taken after the removal, so the check below shows that setReport fails before it
  // reaches the device.
  const int sent = connection->sets;
  EXPECT_FALSE(engine.setReport(3, {3, 0x04}, true));
  EXPECT_EQ(connection->sets, sent);
  EXPECT_FALSE(engine.getReport(2, report, true));
  // The whole log is this one line: getReport reports the closed connection, while the refused
  // setReport logs nothing.
  EXPECT_EQ(log.errors(), "HidEngine::getReport: Unexpected. HidEngine connection is closed.\n");
}

TEST_F(HalvoDfuEngine, AFinalPollTimeOutAbove1000msIsWaitedOut) {
  // Only the part above 1000 ms is waited out: 3000 ms leaves 2000 ms, and 1000 ms, the limit
  // itself, leaves nothing. In that case the final phase consists of the single report 100.
  for (auto [poll, waited] : {std::pair{3000u, true}, std::pair{1000u, false}}) {
    SCOPED_TRACE(poll);
    *dongle = fake_dfu_dongle();
    dongle->poll_ms = poll;
    bk::CsrHidDfu dfu(log);
    ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
    std::vector<double> final_phase;
    ASSERT_TRUE(dfu.update(
        [&](double p, bk::CsrHidDfu::Activity a) {
          if (a == bk::CsrHidDfu::finalPhase) final_phase.push_back(p);
        },
        image(1017), false));
    ASSERT_FALSE(final_phase.empty());
    EXPECT_EQ(final_phase.back(), 100);
    if (waited) {
      // 2000 ms in slices of 10 ms, rising from 75 towards 100.
      EXPECT_GT(final_phase.size(), 50u);
      EXPECT_GT(final_phase.front(), 75);
      EXPECT_LT(final_phase.front(), 76);
    } else {
      EXPECT_EQ(final_phase, std::vector<double>{100});
    }
  }
}

// An image without data set is refused, unlike one filled with zero bytes, which is sent as a lone
// closing record.
TEST_F(HalvoDfuEngine, ANeverFilledImageIsNotDownloaded) {
  bk::CsrHidDfu dfu(log);
  ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
  EXPECT_FALSE(dfu.update(nullptr, bk::DfuFirmware(), false));
  EXPECT_TRUE(records().empty());
}

// The closing record carries the number after the last data record's in 16 bits: 65,535 data
// records fit, 65,536 would close the download with block 0.
TEST_F(HalvoDfuEngine, APayloadOfMoreThan65535RecordsIsRefusedBeforeAnythingIsSent) {
  // The largest payload that fits is 65535 * 1017 = 66,649,095 bytes. The check needs just the
  // size, so no such image is built or sent for this case.
  EXPECT_TRUE(bk::CsrHidDfu::fitsInRecords(65535 * 1017, log));
  EXPECT_EQ(log.errors(), "");
  bk::CsrHidDfu dfu(log);
  ASSERT_TRUE(dfu.connect(kLocation, kVendor, kProduct, 1, 0xFF00, 0));
  // These are the smallest and the largest payloads that need 65536 records: 66,649,096 and
  // 66,650,112 bytes. Both therefore give the same count in the message.
  for (std::size_t size : {std::size_t{65535} * 1017 + 1, std::size_t{65536} * 1017}) {
    // Cleared after connect, so that a single status read by update would already fail the check
    // below.
    hid->log.clear();
    EXPECT_FALSE(dfu.update(nullptr, image(size), false)) << size;
    EXPECT_TRUE(hid->log.empty()) << size;
    // The log is not cleared between the two sizes; the size in the text tells their lines apart.
    EXPECT_NE(log.errors().find("firmware of " + std::to_string(size) + " bytes needs 65536 records, more than 65535"),
              std::string::npos)
        << log.errors();
  }
}

// Each case gets a new HID service holding just what it arranges, and must fail with exactly one
// line. The limits are met from both sides: 17 interfaces are refused and 16 accepted, index 16 is
// refused and 15 accepted, and a feature report size of 0x10000 is refused while 0xFFFF is
// accepted.
TEST_F(HalvoDfuEngine, TheHidEngineRefusesWhatItCannotUse) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint16_t usagePage;
    std::uint32_t index;
    const char* line;
  };
  // The same dongle is added n times at one location, which makes it look like one device with n
  // interfaces. hid is looked up when the lambda runs, so the devices go to the service that the
  // loop has just installed.
  auto add_many = [&](int n) {
    for (int i = 0; i < n; ++i) hid->add(dongle, 0x02100000, kVendor, kProduct, 0xFF00, 1);
  };
  const Case cases[] = {
      {"17 interfaces", [&] { add_many(17); }, 0xFF00, 0,
       "HidEngine::open: implausible number of HID interfaces present.\n"},
      {"16 interfaces, index 16", [&] { add_many(16); }, 0xFF00, 16,
       "HidEngine::open: the requested instance does not exist.\n"},
      {"feature size 0x10000",
       [&] { hid->add(dongle, 0x02100000, kVendor, kProduct).properties["MaxFeatureReportSize"] = 0x10000; },
       0xFF00, 0, "HidEngine::open: invalid value of MaxFeatureReportSize.\n"},
      {"no feature size",
       [&] { hid->add(dongle, 0x02100000, kVendor, kProduct).properties.erase("MaxFeatureReportSize"); },
       0xFF00, 0, "HidEngine::open: missing MaxFeatureReportSize property.\n"},
      {"nothing at the location", [] {}, 0xFF00, 0, "HidEngine::open: IOHIDManagerCopyDevices failed.\n"},
      {"another usage page", [&] { add_many(1); }, 0xFFA0, 0, "HidEngine::open: IOHIDManagerCopyDevices failed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hid = std::make_shared<fake_hid_service>();
    hardware_device::util::set_hid_service(hid);
    c.arrange();
    recording_logger lines;
    bk::HidEngine engine(lines);
    EXPECT_FALSE(engine.open(0x02100000, kVendor, kProduct, 1, c.usagePage, c.index));
    EXPECT_EQ(lines.errors(), c.line);
    // A refused open must leave no half-open connection behind.
    EXPECT_FALSE(engine.isOpen());
  }
  // 16 interfaces open at any index; 0xFFFF bytes of feature report are taken; usage 0 is any.
  hid = std::make_shared<fake_hid_service>();
  hardware_device::util::set_hid_service(hid);
  add_many(16);
  hid->add(dongle, 0x03100000, kVendor, kProduct).properties["MaxFeatureReportSize"] = 0xFFFF;
  bk::HidEngine engine(log);
  // The index counts from 0, so 15 is the last of the 16 interfaces.
  EXPECT_TRUE(engine.open(0x02100000, kVendor, kProduct, 1, 0xFF00, 15));
  // Zero for vendor, product, usage page and usage matches anything, so the location alone picks
  // the device; its ids are then read from the device, as idVendor shows. Opening an engine that
  // is already open moves it to the new device.
  EXPECT_TRUE(engine.open(0x03100000, 0, 0, 0, 0, 0));
  EXPECT_EQ(engine.maxFeatureReportSize(), 0xFFFFu);
  EXPECT_EQ(engine.idVendor(), kVendor);
  EXPECT_EQ(engine.locationId(), 0x03100000u);
  engine.close();
  // A second close must do nothing, and the log compared below would show it if it complained.
  engine.close();
  std::vector<std::uint8_t> report{9};
  EXPECT_FALSE(engine.getReport(2, report, true));
  // On a closed engine getReport leaves the caller's vector as it was.
  EXPECT_EQ(report, std::vector<std::uint8_t>{9});
  EXPECT_EQ(log.errors(), "HidEngine::getReport: Unexpected. HidEngine connection is closed.\n");
}

// ---- the connection

TEST_F(HalvoDfuEngine, TheConnectionDownloadsAFileOnItsThread) {
  std::string name = (std::filesystem::temp_directory_path() / "halvo-dfu-XXXXXX").string();
  // mkstemp writes the final name over the X characters, so it needs a writable buffer. path
  // points into name, which has to stay alive and unchanged as long as path is used.
  char* path = name.data();
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; save opens the file by its path.
  close(fd);
  auto f = image(5000);
  ASSERT_TRUE(f.save(path));

  // The status read after the closing record waits until the test saw 99.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // This hook runs on the connection's update thread and holds it at the last status read until
  // release is set under m. The test can then look at the connection while the update is certainly
  // still running.
  dongle->before_final_status = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  };
  auto connection = hiddfu::createConnectionHandler(log);
  ASSERT_TRUE(connection->open(kVendor, kProduct, 0xFF00, 1, false));
  connection->upgradeDevices(path);
  // A second upgrade is refused while the first one runs, and so is a reset further down.
  EXPECT_THROW(connection->upgradeDevices(path), brenvik::brenvik_error);
  // 100 is reported before the last status read; until the thread ends it reads 99.
  while (connection->getUpgradeProgress() != 99) std::this_thread::yield();
  EXPECT_THROW(connection->resetDevices(), brenvik::brenvik_error);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  while (connection->getUpgradeProgress() != 100) std::this_thread::yield();
  // The reset is allowed once progress reads 100. The count of 1 checked below also shows that the
  // upgrade itself did not reset the dongle.
  EXPECT_TRUE(connection->resetDevices());
  EXPECT_EQ(dongle->payload, bytes(f.data(), f.data() + f.size()));
  EXPECT_EQ(dongle->resets, 1);
  unlink(path);
}

TEST_F(HalvoDfuEngine, ACorruptFileFailsTheUpgradeWithNothingSent) {
  std::string name = (std::filesystem::temp_directory_path() / "halvo-dfu-XXXXXX").string();
  char* path = name.data();
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(image(3000).save(path));
  {
    // Mode r+b changes one byte in place, to 0x5A ^ 0xFF = 0xA5, and leaves the length and the
    // rest of the file as they were.
    FILE* file = std::fopen(path, "r+b");
    std::fseek(file, 100, SEEK_SET);
    std::fputc(0x5A ^ 0xFF, file);
    std::fclose(file);
  }
  auto connection = hiddfu::createConnectionHandler(log);
  ASSERT_TRUE(connection->open(kVendor, kProduct, 0xFF00, 1, false));
  // Whatever open sent is dropped here, so the check at the end covers the upgrade alone.
  hid->log.clear();
  try {
    // The failure may be thrown by upgradeDevices or by a later progress call, depending on how
    // far the thread has got, so both stand in the try block. The loop is left only by that
    // exception.
    connection->upgradeDevices(path);
    for (;;) connection->getUpgradeProgress();
  } catch (const brenvik::brenvik_error& e) {
    EXPECT_TRUE(std::string(e.what()) == "Firmware update failed." ||
                std::string(e.what()) == "Brenvik HID DFU Update failed.")
        << e.what();
  }
  EXPECT_TRUE(hid->log.empty());
  unlink(path);
}

TEST_F(HalvoDfuEngine, OpenFindsTheDfuDeviceOrSaysWhy) {
  {
    auto connection = hiddfu::createConnectionHandler(log);
    // With true as the last argument a missing device gives a plain false; with false the same
    // search throws with the reason.
    EXPECT_FALSE(connection->open(kVendor, 0xA112, 0xFF00, 1, true));
    EXPECT_EQ(connection->getDeviceCount(), 0);
    EXPECT_EQ(connection->getLastError(), -1);
    try {
      connection->open(kVendor, 0xA112, 0xFF00, 1, false);
      // Reached only when open did not throw.
      ADD_FAILURE();
    } catch (const brenvik::brenvik_error& e) {
      EXPECT_STREQ(e.what(), "Cannot find dfu-device 2B9A_A112.");
    }
  }
  // Two devices: both named, the first taken.
  usb->add(kVendor, kProduct, 0x01400000);
  auto connection = hiddfu::createConnectionHandler(log);
  EXPECT_TRUE(connection->open(kVendor, kProduct, 0xFF00, 1, false));
  EXPECT_EQ(connection->getDeviceCount(), 2);
  // The comparison covers the whole info log, so the failed searches above must not have written
  // to it.
  EXPECT_EQ(log.infos(), "Found 2 devices that match 2B9A_A111 criterion: 2b9a-a111-01300000, 2b9a-a111-01400000.\n");
  // The one at 0x01400000 has no HID interface.
  usb->remove(kLocation);
  try {
    // The discovery still finds the remaining device, so the error is about connecting and names
    // the identifier along with the usage page and usage.
    connection->open(kVendor, kProduct, 0xFF00, 1, false);
    ADD_FAILURE();
  } catch (const brenvik::brenvik_error& e) {
    EXPECT_STREQ(e.what(), "Cannot connect to usb device 2b9a-a111-01400000/2B9A_A111:ff00:1");
  }
}

// ---- USB discovery

TEST(HalvoUsbNames, IdentifiersAndNames) {
  bk::UsbIdentifier id;
  EXPECT_TRUE(id.isInvalid());
  // Leading blanks and capital hex digits are accepted, while string() writes lower case with
  // leading zeros.
  EXPECT_TRUE(id.initFromString("   2b9a-A111-01300000"));
  EXPECT_EQ(id.vendor(), 0x2B9A);
  EXPECT_EQ(id.product(), 0xA111);
  EXPECT_EQ(id.location(), 0x01300000u);
  EXPECT_EQ(id.string(), "2b9a-a111-01300000");
  EXPECT_FALSE(id.initFromString("2b9a-a111"));
  // A text that cannot be read also wipes the identifier it was meant to fill, which was valid
  // until then.
  EXPECT_TRUE(id.isInvalid());

  struct Row {
    std::uint32_t code;
    const char* name;
  };
  for (const Row& r : {Row{0, "n/a - defined at Interface level"}, Row{3, "Human Interface Device"}, Row{4, "Unknown Class"},
                       Row{88, "Xbox"}, Row{239, "Miscellaneous Device"}, Row{255, "Vendor Specific Class"}})
    EXPECT_STREQ(bk::UsbDevice::lookupClassName(r.code), r.name);
  for (const Row& r : {Row{0, "Low"}, Row{1, "Full"}, Row{2, "High"}, Row{3, "Unknown Speed"}})
    EXPECT_STREQ(bk::UsbDevice::lookupSpeedName(r.code), r.name);
  EXPECT_STREQ(bk::UsbDevice::lookupVendorName(0x1D6B), "Linux Foundation");
  EXPECT_STREQ(bk::UsbDevice::lookupVendorName(0xFFFF), "Unknown Vendor");
}

TEST_F(HalvoDfuEngine, DiscoveryListsWhatItsFiltersAcceptAndFollowsChanges) {
  usb->add(0x1D6B, 0x0104, 0x01500000);
  usb->add(0xFFFE, 0x0001, 0x01600000, "", 3);
  usb->add(0x2B9A, 0xA101, 0x01700000, "Halvo Dongle");
  bk::UsbDiscovery all(log);
  ASSERT_TRUE(all.start());
  // The three devices added here and the dongle from SetUp.
  EXPECT_EQ(all.deviceCount(), 4u);
  bk::UsbDiscovery::DeviceInfo info;
  ASSERT_TRUE(all.getDeviceInfo(info, bk::UsbIdentifier(0x1D6B, 0x0104, 0x01500000)));
  EXPECT_EQ(info.displayName, "Unidentified device from Linux Foundation");
  ASSERT_TRUE(all.getDeviceInfo(info, bk::UsbIdentifier(0xFFFE, 0x0001, 0x01600000)));
  EXPECT_EQ(info.displayName, "Unidentified device from Unknown Vendor");
  EXPECT_EQ(info.deviceClass, 3);
  ASSERT_TRUE(all.getDeviceInfo(info, bk::UsbIdentifier(0x2B9A, 0xA101, 0x01700000)));
  EXPECT_EQ(info.displayName, "Halvo Dongle");
  EXPECT_FALSE(all.getDeviceInfo(info, bk::UsbIdentifier(0x2B9A, 0xA101, 0x01800000)));
  // A miss clears the caller's record, so the data of the device found before it cannot be
  // mistaken for the answer.
  EXPECT_EQ(info.location, 0u);
  all.stop();
  EXPECT_EQ(all.deviceCount(), 0u);

  bk::UsbDiscovery some(log);
  some.setFilter(0x2B9A, 0xA111);
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  ASSERT_TRUE(some.start([&](bk::UsbDiscovery&) {
    std::lock_guard<std::mutex> lock(m);
    ++changes;
    cv.notify_all();
  }));
  std::vector<bk::UsbIdentifier> ids;
  some.getDevices(ids);
  EXPECT_EQ(ids, std::vector<bk::UsbIdentifier>{bk::UsbIdentifier(kVendor, kProduct, kLocation)});
  EXPECT_TRUE(some.start());  // already active
  usb->add(0x2B9A, 0xA111, 0x01900000);
  usb->add(0x2B9A, 0xA112, 0x01A00000);
  usb->remove(kLocation);
  // The filter keeps product 0xA112 out and the first dongle is removed, which leaves the one at
  // 0x01900000. The changes are handled on the engine's thread, so the list gets there only some
  // time after the calls above.
  const std::vector<bk::UsbIdentifier> expected{bk::UsbIdentifier(kVendor, kProduct, 0x01900000)};
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] {
    some.getDevices(ids);
    return ids == expected;
  }));
  EXPECT_GT(changes, 0);
}

// ---- run-loop calls

struct Counter {
  std::vector<std::thread::id> threads;
  std::mutex m;
  void hit() {
    std::lock_guard<std::mutex> lock(m);
    threads.push_back(std::this_thread::get_id());
  }
};

TEST(HalvoRunLoop, CallsRunOnTheLoopThreadInOrder) {
  Counter counter;
  {
    bk::RunLoopCall direct(nullptr);  // no loop: at once, here
    bk::Bundle<Counter> call(&counter, &Counter::hit);
    direct.scheduleMessage(&call, false);
    ASSERT_EQ(counter.threads.size(), 1u);
    EXPECT_EQ(counter.threads[0], std::this_thread::get_id());
  }
  std::thread::id loop_thread;
  {
    bk::RunLoopThread thread;
    EXPECT_EQ(thread.state(), bk::RunLoopThread::running);
    // Asynchronous calls from two threads; the queue deletes them after they ran.
    std::thread a([&] {
      // The calls are made with new because the queue deletes them, while a synchronous call such
      // as last below can live on the stack.
      for (int i = 0; i < 50; ++i) thread.sendAsynchronous(new bk::Bundle<Counter>(&counter, &Counter::hit));
    });
    for (int i = 0; i < 50; ++i) thread.sendAsynchronous(new bk::Bundle<Counter>(&counter, &Counter::hit));
    // Joined first, so that all 100 calls are queued before the synchronous one, which then has to
    // be the last to run.
    a.join();
    bk::Bundle<Counter> last(&counter, &Counter::hit);
    thread.sendSynchronous(&last);  // after every call queued before it
    EXPECT_FALSE(thread.hasPendingCalls());
    std::lock_guard<std::mutex> lock(counter.m);
    // One direct call, 50 from each of the two threads and the synchronous one make 102.
    ASSERT_EQ(counter.threads.size(), 102u);
    // Entry 0 is the direct call on the test's own thread, so the loop's entries start at 1.
    loop_thread = counter.threads[1];
    EXPECT_NE(loop_thread, std::this_thread::get_id());
    for (std::size_t i = 1; i < counter.threads.size(); ++i) EXPECT_EQ(counter.threads[i], loop_thread);
  }
  bk::Functor<Counter> f(&counter, &Counter::hit), g(&counter, &Counter::hit), none;
  // Two functors are equal when they name the same object and method; a default one is empty and
  // equals neither.
  EXPECT_TRUE(f == g);
  EXPECT_FALSE(f == none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
