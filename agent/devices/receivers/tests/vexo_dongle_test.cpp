// The Vexo receiver's register protocol against a scripted receiver: replies matched to their
// read (a late reply of another register is not taken), Zintra and Plexor detection with the
// firmware versions, connection and removal notifications per slot, the slot list, unpairing by
// id and the factory reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <map>
#include <mutex>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/receivers/vexo/vexo_dongle.h"
#include "platform/devices/hex.hpp"

namespace hvx::devices {
namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

bytes hex(const std::string& text) { return hvx::platform::from_hex(text).value(); }
bytes padded(const std::string& text, std::size_t size) {
  auto b = hex(text);
  b.resize(size, 0);
  return b;
}

// A receiver interface whose answers the test scripts by request prefix (hex of the report's
// first bytes); every answer is pushed from another thread, like a transport's reader.
class scripted_transport : public hardware_device::IHardwareDevice {
 public:
  explicit scripted_transport(std::string native) : native_(std::move(native)) {}
  bool init() override { return true; }
  void deinit() override {
    std::lock_guard<std::mutex> guard(mutex);
    data_ = nullptr;
  }
  void cleanup() override {}
  void start_reading(data_callback data, stop_callback) override {
    std::lock_guard<std::mutex> guard(mutex);
    data_ = std::move(data);
  }
  bool write(const bytes& report) override {
    std::vector<bytes> answers;
    {
      std::lock_guard<std::mutex> guard(mutex);
      written.push_back(hvx::platform::to_hex(report));
      const std::string text = written.back();
      for (const auto& [prefix, replies] : script)
        if (text.rfind(prefix, 0) == 0) answers = replies;
    }
    for (const auto& a : answers) push(a);
    return true;
  }
  void push(const bytes& report) {
    data_callback d;
    {
      std::lock_guard<std::mutex> guard(mutex);
      d = data_;
    }
    if (d) std::thread([d, report] { d(report); }).join();
  }
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "/dev/hidraw9"; }
  std::string serial_number() const override { return "ZN0001"; }
  std::int32_t vid() const override { return 0x2B9A; }
  std::int32_t pid() const override { return 0xA301; }
  std::int32_t usage_page() const override { return 0xFF00; }
  std::int32_t usage() const override { return 1; }
  std::uint16_t max_write_len() const override { return 20; }
  std::string native_id() const override { return native_; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}

  std::vector<std::string> writes() {
    std::lock_guard<std::mutex> guard(mutex);
    return written;
  }

  std::mutex mutex;
  std::map<std::string, std::vector<bytes>> script;
  std::vector<std::string> written;

 private:
  std::string native_;
  data_callback data_;
};

class VexoDongle : public hvx::framework_testing::logged_test {
 protected:
  void SetUp() override {
    logged_test::SetUp();
    // A Zintra receiver: register 0x00, entities 0 (12.05 build 0x0043) and 5 (3.01 build
    // 0x0120), receiver information with extended model id 2, one paired device in slot 1.
    parent->script = {
        {"10ff8100", {padded("10ff8100000000", 7)}},
        {"10ff83f400", {padded("11ff83f40012050043", 20)}},
        {"10ff83f401", {padded("11ff83f40503010120", 20)}},
        {"10ff83fc", {padded("11ff83fc0111" "0302", 20)}},
        {"10ff8102", {padded("10ff81020001", 7)}},
        {"10ff83b552", {padded("11ff83b55202" "19b0" "0000000000" "00", 20)}},
    };
  }
  void TearDown() override {
    destroy();
    worker.reset();
    logged_test::TearDown();
  }
  void make(std::uint8_t slots = 6, std::chrono::milliseconds reply_wait = 300ms) {
    vexo_dongle_config config;
    config.parent = parent;
    config.child = child;
    config.on_receiver_changed = [this] { ++changes; };
    // The paired devices' transports are held as the Vexo family holds them, until their removal.
    config.on_device_arrival = [this](const std::string& id, std::shared_ptr<hardware_device::IHardwareDevice> t) {
      events.push_back("arrival " + id + " " + std::to_string(t->pid()));
      held[id] = std::move(t);
    };
    config.on_device_removal = [this](const std::string& id) {
      events.push_back("removal " + id);
      held.erase(id);
    };
    vexo_dongle_timings timings;
    timings.reply_wait = reply_wait;
    timings.validate_pause = 10ms;
    timings.enumeration_period = 50ms;
    dongle = std::make_unique<vexo_dongle>(std::move(config), pairing_callbacks{}, catalog, *worker, slots, timings);
  }
  // On the worker, as the receiver item destroys it: no enumeration attempt runs meanwhile.
  void destroy() {
    if (dongle) on_worker([&] {
        dongle.reset();
        return true;
      });
  }
  bool on_worker(const std::function<bool()>& f) {
    std::promise<bool> done;
    worker->post_task([&] { done.set_value(f()); }, nullptr);
    return done.get_future().get();
  }
  void notify(const std::string& report) {
    parent->push(padded(report, 7));
    worker->drain();
  }

  dongle_catalog catalog{{}, {}, {{0x2B9A, 0xB019, 0, 0x4071, "Stervo", "Stervo Mouse", 0}}};
  std::shared_ptr<scripted_transport> parent = std::make_shared<scripted_transport>("00aa2b9aa301");
  std::shared_ptr<scripted_transport> child = std::make_shared<scripted_transport>("00aa2b9aa302");
  std::unique_ptr<hvx::framework_testing::test_worker> worker = std::make_unique<hvx::framework_testing::test_worker>();
  std::unique_ptr<vexo_dongle> dongle;
  std::vector<std::string> events;
  std::map<std::string, std::shared_ptr<hardware_device::IHardwareDevice>> held;
  int changes = 0;
};

TEST(ReceiverFirmwareVersion, WordsAsDecimalHalves) {
  struct row {
    std::uint16_t version, build;
    std::string text;
  };
  for (const auto& c : std::vector<row>{{0x1205, 0x0043, "12.5.43"}, {0x1205, 0x0120, "12.5.276"}, {0x0301, 0x0000, "3.1.0"},
                                        {0x12A5, 0x00B1, "12.0.0"}}) {
    EXPECT_EQ(make_receiver_firmware_version(c.version, c.build, hardware_device::Component::MAIN).to_string(), c.text);
  }
}

TEST_F(VexoDongle, ZintraInitTakesOnlyTheRepliesOfItsReads) {
  // Every read of register 0x00 is answered first with a late reply of register 0x02.
  parent->script["10ff8100"] = {padded("10ff8102000300", 7), padded("10ff8100000000", 7)};
  make();
  ASSERT_TRUE(on_worker([&] { return dongle->init(); }));
  EXPECT_EQ(dongle->receiver_type(), 1);
  EXPECT_EQ(dongle->extended_model_id(), 2);
  const auto versions = dongle->componentsVersion();
  EXPECT_EQ(versions.get(hardware_device::Component::MAIN).to_string(), "12.5.43");
  EXPECT_EQ(versions.get(hardware_device::Component::RECEIVER).to_string(), "3.1.276");
  EXPECT_EQ(count_log("[Vexo Dongle] Detected Zintra dongle device [2b9a:a301:ff00:ZN0001]"), 1);
  // The enumeration: register 0x00 read, bit 0 of byte 1 set, then 02 00 00 to register 0x02.
  EXPECT_TRUE(hvx::testing::eventually([&] {
    const auto w = parent->writes();
    return std::count(w.begin(), w.end(), "10ff8002020000") >= 2;
  }));
  const auto w = parent->writes();
  EXPECT_NE(std::find(w.begin(), w.end(), "10ff8000000100"), w.end());
  notify("1002411000" "19b0");
  EXPECT_EQ(events, (std::vector<std::string>{"arrival 00aa2b9aa301:1 45081"}));
}

// The receiver's worker ends what it runs (one of the receiver's interfaces went, or the agent
// stops) while the receiver opens and answers nothing: no further register goes out, the reply
// under way is not waited out, and the opening ends as no failure of the receiver.
TEST_F(VexoDongle, AnOpeningItsWorkerEndsSendsNothingMoreAndWaitsForNoReply) {
  parent->script.clear();
  int ended = 0;
  for (bool before_the_first_read : {true, false}) {
    SCOPED_TRACE(before_the_first_read ? "before the first read" : "during the first read");
    parent->written.clear();
    worker->interrupting = before_the_first_read;
    // An opening that waited out its three reads would take three minutes.
    make(6, 60s);
    auto opened = std::make_shared<std::promise<bool>>();
    auto result = opened->get_future();
    worker->post_task([opened, this] { opened->set_value(dongle->init()); }, nullptr);
    if (!before_the_first_read) {
      ASSERT_TRUE(hvx::testing::eventually([&] { return parent->writes().size() == 1u; }));
      worker->interrupting = true;
    }
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_EQ(parent->writes().size(), before_the_first_read ? 0u : 1u);
    EXPECT_TRUE(child->writes().empty());
    EXPECT_EQ(count_log("[Vexo Dongle] Initialization ended: removed or stopped [2b9a:a301:ff00:ZN0001]"), ++ended);
    EXPECT_EQ(count_log("[Vexo Dongle] Validation on init TIMEOUT! [2b9a:a301:ff00:ZN0001]"), 0);
    destroy();
  }
}

TEST_F(VexoDongle, ConnectionNotificationsPerSlot) {
  make(3);
  ASSERT_TRUE(on_worker([&] { return dongle->init(); }));
  struct row {
    std::string report;
    std::vector<std::string> events;
  };
  for (const auto& c : std::vector<row>{
           {"1001410400" "7140", {"arrival 00aa2b9aa301:0 45081"}},                         // wireless id 0x4071
           {"1001411000" "19b0", {"removal 00aa2b9aa301:0", "arrival 00aa2b9aa301:0 45081"}},  // again: reconnect
           {"1001411040" "19b0", {"removal 00aa2b9aa301:0"}},                               // link lost
           {"1001411040" "19b0", {}},                                                       // lost again: nothing
           {"1002410400" "9999", {"arrival 00aa2b9aa301:1 0"}},                             // unknown wireless id
           {"1002400000", {"removal 00aa2b9aa301:1"}},
           {"1004411000" "19b0", {}},  // slot 3: outside the three slots
           {"1000411000" "19b0", {}},
           {"1001410700" "19b0", {}},  // unsupported protocol
       }) {
    events.clear();
    notify(c.report);
    EXPECT_EQ(events, c.events) << c.report;
  }
  EXPECT_EQ(count_log("[Vexo Dongle] Unknown Skarel id 39321 on index = 1 [2b9a:a301:ff00:ZN0001]"), 1);
  EXPECT_EQ(count_log("[Vexo Dongle] Unsupported protocol id 7 on index = 0 [2b9a:a301:ff00:ZN0001]"), 1);
}

// The Vexo family may still hold a paired device's transport after its removal (its opening
// ends at its next step): the device's return is an arrival alone, and the transport kept
// writes nothing into the slot any more.
TEST_F(VexoDongle, ADeviceStillHeldAfterItsRemovalIsReportedGoneOnce) {
  make(3);
  ASSERT_TRUE(on_worker([&] { return dongle->init(); }));
  notify("1001411000" "19b0");
  ASSERT_EQ(held.count("00aa2b9aa301:0"), 1u);
  const auto still_opening = held["00aa2b9aa301:0"];
  for (const auto& c : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"1001400000", {"removal 00aa2b9aa301:0"}},
           {"1001411000" "19b0", {"arrival 00aa2b9aa301:0 45081"}},
       }) {
    events.clear();
    notify(c.first);
    EXPECT_EQ(events, c.second) << c.first;
  }
  std::vector<std::uint8_t> report(20, 0);
  report[0] = 0x11;
  report[1] = 0xFF;
  EXPECT_FALSE(still_opening->write(report));
  EXPECT_TRUE(held["00aa2b9aa301:0"]->write(report));
}

TEST_F(VexoDongle, SlotsUnpairAndReset) {
  make(3);
  ASSERT_TRUE(on_worker([&] { return dongle->init(); }));
  std::uint8_t count = 0;
  std::vector<pairing_slot_info> slots;
  // Slot 0 has no answer: empty; slot 1 holds the mouse, named from the catalogue.
  ASSERT_TRUE(on_worker([&] { return dongle->pairing_slots(count, slots); }));
  EXPECT_EQ(count, 3);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].product_id, 0xB019);
  EXPECT_EQ(slots[0].device_type, 2);
  EXPECT_EQ(slots[0].name, "Stervo Mouse");
  EXPECT_EQ(slots[0].model_id, "Stervo");
  EXPECT_EQ(slots[0].address, "00aa2b9aa301:1");
  // Ids are matched without regard to case; an unknown id fails.
  EXPECT_TRUE(on_worker([&] { return dongle->unpair("00AA2B9AA301:1"); }));
  EXPECT_FALSE(on_worker([&] { return dongle->unpair("other:1"); }));
  const auto long_writes = child->writes();
  EXPECT_NE(std::find(long_writes.begin(), long_writes.end(), "11ff82c10302" "0000000000000000000000000000"),
            long_writes.end());
  EXPECT_TRUE(on_worker([&] { return dongle->factory_reset(); }));
  const auto w = parent->writes();
  EXPECT_NE(std::find(w.begin(), w.end(), "10ff80f2010000"), w.end());
}

TEST_F(VexoDongle, PlexorReceiverAndNoStrategyWithoutFirmware) {
  parent->script.erase("10ff83f400");
  parent->script["10ff81f101"] = {padded("10ff81f1010105", 7)};
  parent->script["10ff81f102"] = {padded("10ff81f1020033", 7)};
  make();
  ASSERT_TRUE(on_worker([&] { return dongle->init(); }));
  EXPECT_EQ(dongle->receiver_type(), 0);
  EXPECT_EQ(dongle->extended_model_id(), 0);
  EXPECT_EQ(dongle->componentsVersion().main_to_string(), "1.5.33");
  EXPECT_TRUE(on_worker([&] { return dongle->start_discovery(); }));
  auto w = parent->writes();
  EXPECT_NE(std::find(w.begin(), w.end(), "10ff80b2010000"), w.end());

  // Neither firmware register answers: init fails, and the reset is still written.
  destroy();
  parent->script.erase("10ff81f101");
  make();
  EXPECT_FALSE(on_worker([&] { return dongle->init(); }));
  EXPECT_EQ(count_log("[Vexo Dongle] Firmware version receiving is failed! [2b9a:a301:ff00:ZN0001]"), 1);
  const auto before = std::count(w.begin(), w.end(), "10ff80f2010000");
  EXPECT_FALSE(on_worker([&] { return dongle->factory_reset(); }));
  w = parent->writes();
  EXPECT_EQ(std::count(w.begin(), w.end(), "10ff80f2010000"), before + 1);
}

}  // namespace
}  // namespace hvx::devices
