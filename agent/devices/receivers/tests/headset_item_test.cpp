// The dual-PID headset receiver item on its thread with a scripted receiver, a recording
// packager and a hand-fired timer: the product-id switch kept quiet while the receiver is away,
// its time-out removing a receiver that never came back, and a receiver unplugged in its
// bootloader outside an update taken out of its box under the kind it was boxed with.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/receivers/headset/headset_receiver_item.h"
#include "agent/devices/receivers/tests/receiver_test_support.h"
#include "agent/devices/vortel/linked_devices.h"
#include "platform/devices/hex.hpp"

namespace hvx::devices {
namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Pads the text's bytes with zeros to the seven of a report, so the six bytes of 027001 02 a202
// gain one. A longer text would lose its tail without notice.
bytes hex7(const std::string& text) {
  auto b = hvx::platform::from_hex(text).value();
  b.resize(7, 0);
  return b;
}

// The Plenko receiver's vendor interface: answers version (1.25.5), colour code, address and
// status (0x80: a known headset, not connected).
class plenko_transport : public hardware_device::IHardwareDevice {
 public:
  explicit plenko_transport(int pid) : pid_(pid) {}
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
  bool write(const bytes& report) override {
    // The keys must be whole seven-byte reports in lower-case hex, or the lookup below misses
    // them. In the version answer the hex digits read as decimal ones: 01 25 05 is 1.25.5.
    static const std::map<std::string, std::string> answers = {{"02008000000000", "06012505070000"},
                                                               {"03dd0201000000", "03de0301010200"},
                                                               {"02000100000000", "04a1b2c3d4e5f6"},
                                                               {"02800000000000", "02008000000000"}};
    auto it = answers.find(hvx::platform::to_hex(report));
    // The answer is delivered before write returns, so the caller gets it while still inside its
    // own write. A report without an answer counts as written too.
    if (it != answers.end()) push(hex7(it->second));
    return true;
  }
  void push(const bytes& report) {
    data_callback d;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      d = data_;
    }
    // The callback runs outside the lock and on a thread of its own. With mutex_ held through the
    // join, a callback that came back into deinit or an answered write would wait for it forever.
    if (d) std::thread([d, report] { d(report); }).join();
  }
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::string path() const override { return "/dev/hidraw5"; }
  std::string serial_number() const override { return "PLK0123456789ABC"; }
  std::int32_t vid() const override { return 0x2B9A; }
  std::int32_t pid() const override { return pid_; }
  std::int32_t usage_page() const override { return 0xFFA0; }
  std::int32_t usage() const override { return 1; }
  std::uint16_t max_write_len() const override { return 62; }
  std::string native_id() const override { return "0005"; }
  void assign_native_id(const std::string&) override {}
  void assign_vid_pid(std::int32_t, std::int32_t) override {}

 private:
  int pid_;
  std::mutex mutex_;
  data_callback data_;
};

// Carries A201 throughout: the item keeps this id when the receiver returns as A202 and when it
// sits in its bootloader as A211, so the tests look up its events under one name.
const std::string receiver_id = "2B9A_A201_PLK0123456789ABC";

class HeadsetItem : public hvx::framework_testing::logged_test {
 protected:
  void SetUp() override {
    logged_test::SetUp();
    // The Plenko rows and, for this test, a bootloader row of the same product.
    auto rows = build_receiver_rows(false);
    dongle_nameplate boot;
    boot.vendor_id = 0x2B9A;
    boot.product_id = 0xA211;
    boot.kind = kinds::headset_receiver_update;
    boot.codename = "Plenko";
    rows.push_back(boot);
    catalog = std::make_unique<dongle_catalog>(rows, std::vector<dual_pid_entry>{dual_pid_plenko()},
                                               std::vector<receiver_device_entry>{});
    receiver_timings timings;
    timings.open_period = 10ms;
    timings.request_period = 50ms;
    services = std::make_unique<receiver_services>(receiver_services{
        linker, packager, *catalog, provider, nullptr, observers, observers, observers, nullptr, timings,
        [this](std::chrono::milliseconds, std::function<void()> action) -> std::shared_ptr<void> {
          std::lock_guard<std::mutex> guard(timer_mutex);
          timer_action = action;
          auto handle = std::make_shared<int>(0);
          // Only a weak reference is kept here. The strong handle goes to whoever asked for the
          // timer, and once that is dropped the timer counts as cancelled.
          timer_handle = handle;
          return handle;
        }});
    thread = std::make_unique<dongle_thread>(receiver_id, nullptr, [this](dongle_thread& t) {
      return std::make_unique<headset_receiver_item>(headset_receiver_item::form::dual_pid, receiver_id, *services, t);
    });
  }
  void TearDown() override {
    // The thread goes first, because its item was given the services, and the linker, packager and
    // catalog behind them have to outlive it.
    thread.reset();
    logged_test::TearDown();
  }
  dongle_arrival_message interface(int page, int usage, std::shared_ptr<hardware_device::IHardwareDevice> t) {
    dongle_arrival_message m;
    m.transport = std::move(t);
    m.hid.vendor_id = 0x2B9A;
    m.hid.product_id = 0xA201;
    m.hid.usage_page = page;
    m.hid.usage = usage;
    m.hid.serial_number = "PLK0123456789ABC";
    return m;
  }
  // Reports both interfaces, the vendor one with a transport and the second without. Each call
  // makes a new transport, so vendors.back() belongs to the latest plug.
  void plug(int pid) {
    auto vendor = std::make_shared<plenko_transport>(pid);
    auto m = interface(0xFFA0, 1, vendor);
    m.hid.product_id = pid;
    thread->on_interface_arrival(m);
    auto second = interface(0xFF53, 0x0404, nullptr);
    second.hid.product_id = pid;
    thread->on_interface_arrival(second);
    vendors.push_back(vendor);
  }
  void unplug() {
    thread->on_interface_removal(0xFFA0, 1);
    thread->on_interface_removal(0xFF53, 0x0404);
  }
  void fire_timer() {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> guard(timer_mutex);
      // Holds also when no timer was ever asked for, so firing then does nothing.
      if (timer_handle.expired()) return;  // dropped: cancelled
      // Copied here and run after the lock is released, since an action that asks for a new timer
      // would take timer_mutex again.
      action = timer_action;
    }
    action();
  }
  bool drained() { return hvx::worker_testing::drained(*thread); }
  std::size_t count(const std::string& event) {
    const auto all = packager.events();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
  }

  recording_linker linker;
  recording_packager packager;
  hvx::framework_testing::recording_provider provider;
  quiet_observers observers;
  std::unique_ptr<dongle_catalog> catalog;
  std::unique_ptr<receiver_services> services;
  std::mutex timer_mutex;
  std::function<void()> timer_action;
  std::weak_ptr<void> timer_handle;
  std::vector<std::shared_ptr<plenko_transport>> vendors;
  std::unique_ptr<dongle_thread> thread;
};

TEST_F(HeadsetItem, TheSwitchKeepsTheBoxAndTheTimeOutOfANeverReturningReceiverRemovesIt) {
  plug(0xA201);
  ASSERT_TRUE(hvx::testing::eventually([&] { return count("announce " + receiver_id + " 3") == 1; }));
  EXPECT_EQ(linker.count(), 4u);  // the four routes
  // The switch notice, the receiver leaves and comes back under its other product id.
  vendors.back()->push(hex7("027001" "02" "a202"));
  // Draining here settles the notice before the interfaces go, so the removal below meets an item
  // that already expects the switch.
  ASSERT_TRUE(drained());
  unplug();
  ASSERT_TRUE(drained());
  EXPECT_FALSE(thread->is_idle());  // kept while the receiver is away
  EXPECT_EQ(count("remove " + receiver_id + " 3"), 0u);
  EXPECT_EQ(count_log("removing dongle without announcement [" + receiver_id + "]"), 1);
  plug(0xA202);
  // The box is updated, not added again, and the linker holds four routes once more before the
  // timer is tried.
  ASSERT_TRUE(hvx::testing::eventually([&] { return count("update " + receiver_id) >= 1 && linker.count() == 4; }));
  fire_timer();  // the timer was dropped at the return: nothing happens
  ASSERT_TRUE(drained());
  EXPECT_EQ(count("add " + receiver_id), 1u);
  EXPECT_EQ(count("announce " + receiver_id + " 3"), 1u);

  // A second switch whose receiver never comes back: removed, with its box, when the time is up.
  vendors.back()->push(hex7("027001" "03" "a201"));
  ASSERT_TRUE(drained());
  unplug();
  ASSERT_TRUE(drained());
  // This time no return has dropped the handle, so the action runs. fire_timer calls it on the
  // test's thread, and the drain after it lets the item finish the removal.
  fire_timer();
  ASSERT_TRUE(drained());
  EXPECT_EQ(count("remove " + receiver_id + " 3"), 1u);
  EXPECT_EQ(count_log("pid switch timeout: device did not reappear [" + receiver_id + "]"), 1);
  EXPECT_TRUE(hvx::testing::eventually([&] { return thread->is_idle(); }));
}

TEST_F(HeadsetItem, AReceiverUnpluggedInItsBootloaderLeavesItsBox) {
  device_detection::hid_info boot;
  boot.vendor_id = 0x2B9A;
  boot.product_id = 0xA211;
  boot.usage_page = 0xFF00;
  boot.usage = 1;
  boot.serial_number = "PLK0123456789ABC";
  // Nothing was plugged before, so the item first meets its receiver in the bootloader. Product id
  // A211 is that of the row added in SetUp, and the box is announced under 4 instead of 3.
  thread->on_dfu_arrival(dfu_arrival_message(boot, device_topology(), {}));
  ASSERT_TRUE(drained());
  EXPECT_EQ(count("announce " + receiver_id + " 4"), 1u);
  // Names the page and usage the bootloader arrived with. The removal has to carry the same 4 as
  // the announcement, because the box was never known under 3.
  thread->on_interface_removal(0xFF00, 1);
  ASSERT_TRUE(drained());
  EXPECT_EQ(count("remove " + receiver_id + " 4"), 1u);
  EXPECT_EQ(linker.count(), 0u);
}

}  // namespace
}  // namespace hvx::devices
