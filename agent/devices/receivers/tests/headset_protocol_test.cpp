// The headset receivers' protocols against literal reports: the Plenko start-up order with its
// version threshold, short reports dropped, the status rules with the linked headset's arrival
// and removal, the switch notices, and the Halvo receiver's delayed status re-read.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/receivers/headset/headset_receiver_protocol.h"
#include "platform/devices/hex.hpp"

namespace hvx::devices {
namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Records what the protocol writes; the test pushes the receiver's reports.
class recording_transport : public hardware_device::IHardwareDevice {
 public:
  bool init() override { return true; }
  void deinit() override {
    std::lock_guard<std::mutex> guard(mutex_);
    data_ = nullptr;
  }
  void cleanup() override {}
  void start_reading(data_callback data, stop_callback) override {
    std::lock_guard<std::mutex> guard(mutex_);
    data_ = std::move(data);
  }
  // Records and answers nothing, so the exchange moves on when the test pushes a report. The text
  // keeps the report's real length: seven bytes for Plenko, three for Halvo.
  bool write(const bytes& report) override {
    std::lock_guard<std::mutex> guard(mutex_);
    written_.push_back(hvx::platform::to_hex(report));
    return true;
  }
  void push(const std::string& hex) {
    data_callback d;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      d = data_;
    }
    auto report = hvx::platform::from_hex(hex).value();
    if (d) std::thread([d, report] { d(report); }).join();
  }
  std::vector<std::string> written() {
    std::lock_guard<std::mutex> guard(mutex_);
    return written_;
  }
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "/dev/hidraw6"; }
  std::string serial_number() const override { return "PLK0123456789ABCDEFG"; }
  std::int32_t vid() const override { return 0x2B9A; }
  std::int32_t pid() const override { return 0xA202; }
  std::int32_t usage_page() const override { return 0xFFA0; }
  std::int32_t usage() const override { return 1; }
  std::uint16_t max_write_len() const override { return 62; }
  std::string native_id() const override { return "0006"; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}

 private:
  std::mutex mutex_;
  data_callback data_;
  std::vector<std::string> written_;
};

class HeadsetProtocol : public hvx::framework_testing::logged_test {
 protected:
  // Takes the transport held at this moment, so a test that replaces it must do so before calling
  // this. The callbacks fill events without a lock; push drains the worker before the test reads
  // them.
  audio_dongle_params params() {
    audio_dongle_params p;
    p.transport = transport;
    p.on_status_changed = [this] { events.push_back("status"); };
    p.on_pid_switch_expected = [this] { events.push_back("switch"); };
    p.on_pdl_empty_changed = [this](bool empty) { events.push_back(empty ? "pdl empty" : "pdl"); };
    p.on_linked_device_arrival = [this](const std::string& a, std::shared_ptr<hardware_device::IHardwareDevice>) {
      events.push_back("arrival " + a);
    };
    p.on_linked_device_removal = [this](const std::string& a) { events.push_back("removal " + a); };
    return p;
  }
  void push(const std::string& hex) {
    transport->push(hex);
    worker.drain();
  }
  // Runs f on the worker and waits for its result, which keeps the references captured here valid.
  // Called from the worker itself it would wait forever. f must return a value, because set_value
  // is given its result; that is why the resets return true.
  template <class F>
  auto on_worker(F f) {
    std::promise<decltype(f())> done;
    worker.post_task([&] { done.set_value(f()); }, nullptr);
    return done.get_future().get();
  }
  void TearDown() override {
    // The protocols are destroyed on the worker they were made on, while the worker and the
    // transport still live.
    on_worker([&] {
      plenko.reset();
      halvo.reset();
      return true;
    });
    logged_test::TearDown();
  }

  std::shared_ptr<recording_transport> transport = std::make_shared<recording_transport>();
  hvx::framework_testing::test_worker worker;
  dongle_catalog catalog{build_receiver_rows(false), {dual_pid_plenko()}, {}};
  std::unique_ptr<plenko_dongle> plenko;
  std::unique_ptr<halvo_dongle> halvo;
  std::vector<std::string> events;
};

TEST_F(HeadsetProtocol, PlenkoStartUpFollowsTheVersion) {
  struct row {
    std::string version;
    std::string text;
    std::vector<std::string> writes;
  };
  // The threshold lies between the two rows: 1.18.5 goes straight on to the address request
  // 020001, while 1.19.0 first asks for the colour code with 03dd0201.
  for (const auto& c : std::vector<row>{
           {"06011805070000", "1.18.5", {"02010000000000", "02008000000000", "02000100000000"}},
           {"06011900070000", "1.19.0", {"02010000000000", "02008000000000", "03dd0201000000"}}}) {
    transport = std::make_shared<recording_transport>();
    on_worker([&] {
      plenko = std::make_unique<plenko_dongle>(params(), catalog, worker, 5000ms);
      return plenko->init();
    });
    EXPECT_EQ(plenko->firmwareGeneration(), 1);
    EXPECT_EQ(plenko->model_id(), 0);
    push("020080000000");  // 6 bytes: dropped
    push(c.version);
    EXPECT_EQ(transport->written(), c.writes) << c.version;
    EXPECT_EQ(plenko->componentsVersion().main_to_string(), c.text);
    EXPECT_EQ(plenko->model_id(), 7);
    // The serial number in the dual-PID form.
    EXPECT_EQ(plenko->serialNumber(), "PLK0123456789ABC");
    on_worker([&] {
      plenko.reset();
      return true;
    });
  }
}

TEST_F(HeadsetProtocol, PlenkoStatusesAnnounceTheLinkedHeadset) {
  on_worker([&] {
    plenko = std::make_unique<plenko_dongle>(params(), catalog, worker, 5000ms);
    return plenko->init();
  });
  push("02008000000000");  // a status before the start-up is done: ignored
  EXPECT_EQ(count_log("[2b9a:a202:ffa0:PLK0123456789ABCDEFG] [Plenko] not initialized, ignoring BT status"), 1);
  push("06011805070000");
  // At 1.18.5 there is no colour step, so the address alone ends the start-up and statuses count
  // from here. Its bytes keep their order: a1b2c3d4e5f6 is announced as A1:B2:C3:D4:E5:F6.
  push("04a1b2c3d4e5f6");
  struct row {
    std::string report;
    int state;
    std::vector<std::string> events;
  };
  // The rows run on one receiver, so their order matters. The third byte decides: c0 gives 4, 80
  // gives 3, 04 gives 2 and 00 gives 1. A repeated c0 tells the pdl but no status or arrival, and
  // the removal comes with the step from 4 to 3. The switch notices leave the state at 1.
  for (const auto& c : std::vector<row>{
           {"0200c000000000", 4, {"pdl", "status", "arrival A1:B2:C3:D4:E5:F6"}},
           {"0200c000000000", 4, {"pdl"}},
           {"02008000000000", 3, {"pdl", "status", "removal A1:B2:C3:D4:E5:F6"}},
           {"02000400000000", 2, {"pdl empty", "status"}},
           {"02000000000000", 1, {"pdl empty", "status"}},
           {"02700102a20200", 1, {"switch"}},
           {"02700105a20200", 1, {}},
           {"02700109a20200", 1, {}}}) {
    events.clear();
    push(c.report);
    EXPECT_EQ(events, c.events) << c.report;
    EXPECT_EQ(plenko->getConnectionStatus(), c.state) << c.report;
  }
  // The notices with reasons 05 and 09 both raise no event, yet the unknown-reason line is
  // expected once. The A202 in it stands in the two bytes after the reason.
  EXPECT_EQ(count_log("[2b9a:a202:ffa0:PLK0123456789ABCDEFG] PID switch to [A202]: unknown reason"), 1);
}

TEST_F(HeadsetProtocol, HalvoReReadsADisconnectedStatusOnceASecondLater) {
  on_worker([&] {
    halvo = std::make_unique<halvo_dongle>(params(), worker, 5000ms, 100ms);
    return halvo->init();
  });
  push("06020301030000");
  push("040a0b0c0d0e0f");
  // The address answer has ended the start-up and the status request 028000 follows it; this is
  // the first of the two counted below.
  EXPECT_EQ(transport->written(), (std::vector<std::string>{"020100", "020080", "020001", "028000"}));
  // 0x90 has the 0x80 bit without 0x40, so the state is 3 and the delayed re-read starts. Halvo
  // takes these three-byte reports, while Plenko drops one of six.
  push("020090");
  push("020090");  // within the delay: no second re-read
  EXPECT_EQ(halvo->getConnectionStatus(), 3);
  EXPECT_EQ(count_log("[2b9a:a202:ffa0:PLK0123456789ABCDEFG] [Trevvan dongle] Retry - already running"), 1);
  ASSERT_TRUE(hvx::testing::eventually([&] {
    // One copy serves both iterators; two calls to written() would give iterators of two different
    // vectors.
    const auto w = transport->written();
    return std::count(w.begin(), w.end(), "028000") == 2;
  }));
  // Even after its start-up this receiver refuses the disconnect and gives 0 for colour code and
  // generation; pairing mode is the request that does write.
  EXPECT_FALSE(halvo->disconnectHeadset());
  EXPECT_EQ(halvo->colorCode(), 0);
  EXPECT_EQ(halvo->firmwareGeneration(), 0);
  EXPECT_TRUE(halvo->enterPairingMode());
  EXPECT_EQ(transport->written().back(), "020800");
}

}  // namespace
}  // namespace hvx::devices
