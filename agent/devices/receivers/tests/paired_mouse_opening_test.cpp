// A Vexo receiver over the device bus with its paired mouse, the Vexo family's manager and the
// real packager, joined by the device manager's distributor: the receiver's reports reach the
// Vexo manager through the main run loop, which the test may hold, and a door before the
// packager holds the mouse's item while its opening is under way. So the connection's end can
// reach the mouse's opening before its removal does, as it may under load.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/receivers/emulation/emulated_receivers.h"
#include "agent/devices/receivers/receivers_family.h"
#include "agent/devices/receivers/tests/receiver_test_support.h"
#include "agent/devices/receivers/vexo/vexo_dongle_item.h"
#include "agent/devices/vexo/device/vexo_manager.h"
#include "common/ipc/tests/ipc_test_support.h"
#include "common/util/settings.h"
#include "bus_hid_record.hpp"
#include "emulator_process.hpp"
#include "hardware_device/hid_device.hpp"
#include "platform/bus/client.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::devices {
namespace {

using hvx::testing::eventually;
using namespace std::chrono_literals;
namespace emu = hvx::devices::emulation;

const std::string receiver_id = "2B9A_A301_ZN0001";
constexpr int mouse_kind = 13;

// The packager as the Vexo devices hold it, with a door before the real one: while it is shut,
// an item's add waits there. It keeps what reached it, as "<event> <id>".
class packager_door : public vexo_packager {
 public:
  explicit packager_door(vexo_packager& inner) : inner_(inner) {}

  void add_vexo_item(const std::string& id, const hvx::packager::vexo_item_entry& entry) override {
    {
      std::unique_lock lock(mutex_);
      events_.push_back("add " + id);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    inner_.add_vexo_item(id, entry);
  }
  void update_vexo_item(const std::string& id, const hvx::packager::vexo_item_entry& entry) override {
    inner_.update_vexo_item(id, entry);
  }
  void remove_item(const std::string& id, int kind) override {
    note("remove " + id);
    inner_.remove_item(id, kind);
  }
  void announce_arrival(const std::string& id, int kind) override {
    note("announce " + id);
    inner_.announce_arrival(id, kind);
  }
  void announce_removal(const std::string& id, int kind) override { inner_.announce_removal(id, kind); }
  bool describe(const std::string& id, int kind, hvx::protocol::devices::Device& out) override {
    return inner_.describe(id, kind, out);
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The id of the first item that waits at the door (empty when none came in time).
  std::string waiting(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !events_.empty(); });
    return events_.empty() ? std::string() : events_.front().substr(4);
  }
  // Waits for one of the events; the events then.
  std::vector<std::string> wait_for_any(const std::vector<std::string>& wanted, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (std::find(wanted.begin(), wanted.end(), e) != wanted.end()) return true;
      return false;
    });
    return events_;
  }

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  vexo_packager& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> events_;
};

class paired_mouse_opening : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    hvx::encrypted_settings::create();
  }
  void TearDown() override {
    if (door_) door_->open();
    if (let_main_loop_go_) let_main_loop_go_();
    receiver_.reset();
    drain_main_loop();
    {
      std::lock_guard lock(devices_mutex_);
      if (vexo_) {
        auto threads = vexo_->release_all_threads();
        threads.clear();
        vexo_.reset();
      }
    }
    distributor_.reset();
    door_.reset();
    packager_.reset();
    hid_.reset();
    emulator_.reset();
    hvx::encrypted_settings::release();
    router_test::TearDown();
  }

  // The emulated receiver with its paired mouse, the receiver's worker with both interfaces
  // reported, and the Vexo family; the mouse's item will wait at the shut door.
  void start() {
    emulator_ = std::make_unique<hvx::testing::emulator_process>(emu::receivers_scenario(emu::zintra_receiver()));
    ASSERT_TRUE(emulator_->ready());
    hid_ = hvx::platform::hid::make_bus_hid_service(hvx::platform::bus::client::connect(emulator_->bus_path()));
    ASSERT_TRUE(hid_);

    packager_ = std::make_unique<hvx::packager::product_packager>(provider_);
    door_ = std::make_unique<packager_door>(*packager_);
    vexo_device_options options;
    options.open_retry = 5ms;
    options.timings.validation_base = 50ms;
    vexo_ = std::make_unique<vexo_manager>(linker_, *door_, vexo_catalog_, provider_, hubs_, nullptr, nullptr, options);
    distributor_ = std::make_unique<hvx::master::notification_distributor>(product_catalog_);
    // As the device manager dispatches: one report at a time, under its lock.
    const auto dispatch = [this](std::function<void()> task) {
      std::lock_guard lock(devices_mutex_);
      task();
    };
    distributor_->set_dispatchers(dispatch, dispatch);
    distributor_->add_vexo_dongle_observer(vexo_.get());

    services_ = std::make_unique<receiver_services>(receiver_services{
        linker_, receiver_packager_, receiver_catalog_, provider_, nullptr, *distributor_, quiet_, quiet_, nullptr, {}});
    receiver_ = std::make_unique<dongle_thread>(receiver_id, nullptr, [this](dongle_thread& thread) {
      return std::make_unique<vexo_dongle_item>(receiver_id, *services_, thread, false);
    });
    for (const char* name : {"zintra_parent", "zintra_child"}) {
      dongle_arrival_message arrival;
      arrival.hid = record(name);
      ASSERT_FALSE(arrival.hid.path.empty()) << name;
      arrival.transport = std::make_shared<hardware_device::HIDDevice>(arrival.hid, 62, hid_);
      receiver_->on_interface_arrival(arrival);
    }
  }
  device_detection::hid_info record(const std::string& name) {
    device_detection::hid_info info;
    eventually([&] {
      const auto found = device_detection::testing::bus_hid_record(*hid_, name);
      if (found) info = *found;
      return found.has_value();
    });
    return info;
  }
  void expect_no_announcement_when_the_connection(const std::function<void()>& ends);
  // Whether a log message starts with the text.
  bool logged_from(const std::string& text) {
    const auto messages = log_messages();
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(text, 0) == 0; });
  }
  std::size_t released_mouse_threads() {
    std::lock_guard lock(devices_mutex_);
    return vexo_->release_unused_threads().size();
  }

  hvx::framework_testing::recording_provider provider_;
  recording_linker linker_;
  recording_packager receiver_packager_;
  quiet_observers quiet_;
  const dongle_catalog receiver_catalog_{vexo_receiver_devices};
  const vexo_catalog vexo_catalog_;
  const hvx::master::product_catalog product_catalog_{hvx::master::product_catalog::catalogs{}};
  hub_registry hubs_{[](const hub_registry::hub_info&) {}};
  std::shared_ptr<hvx::platform::hid::hid_service> hid_;
  std::unique_ptr<hvx::testing::emulator_process> emulator_;
  std::unique_ptr<hvx::packager::product_packager> packager_;
  std::unique_ptr<packager_door> door_;
  std::mutex devices_mutex_;  // the device manager's lock, over the Vexo manager
  std::unique_ptr<vexo_manager> vexo_;
  std::unique_ptr<hvx::master::notification_distributor> distributor_;
  std::unique_ptr<receiver_services> services_;
  std::unique_ptr<dongle_thread> receiver_;
  std::function<void()> let_main_loop_go_;  // set while the test holds the main loop
};

// The paired mouse's connection ends while its opening holds its item at the door, and its
// removal waits on the held main loop meanwhile. The opening that goes on over the gone
// connection ends without announcing the mouse, its box goes, and the end is logged once; the
// removal that comes after finds nothing more to take down. Before, the opening announced the
// gone connection, and its removal withdrew it a moment later.
void paired_mouse_opening::expect_no_announcement_when_the_connection(const std::function<void()>& ends) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string mouse = door_->waiting();
  ASSERT_FALSE(mouse.empty()) << "the paired mouse's opening never reached its box";
  const std::string ended_line = "device opening ended: its connection ended [" + mouse + "]";

  let_main_loop_go_ = hold_main_loop();
  ASSERT_NO_FATAL_FAILURE(ends());
  door_->open();
  const auto events = door_->wait_for_any({"announce " + mouse, "remove " + mouse});
  EXPECT_EQ(std::count(events.begin(), events.end(), "announce " + mouse), 0) << "the gone connection was announced";
  EXPECT_EQ(std::count(events.begin(), events.end(), "remove " + mouse), 1) << "its box was left";
  hvx::protocol::devices::Device described;
  EXPECT_FALSE(packager_->describe(mouse, mouse_kind, described));

  std::exchange(let_main_loop_go_, nullptr)();
  EXPECT_TRUE(eventually([&] { return released_mouse_threads() == 1; })) << "the mouse's removal never came";
  EXPECT_EQ(count_log(ended_line), 1);
  EXPECT_EQ(count_log("failed to create VEXO device [" + mouse + "]"), 0);
}

// The receiver reports the mouse gone: the slot's item is released.
TEST_F(paired_mouse_opening, TheReceiverReportingTheMouseGoneEndsItsOpeningUnannounced) {
  expect_no_announcement_when_the_connection([this] {
    ASSERT_EQ(emulator_->command({{"cmd", "personality"}, {"device", "zintra_parent"}, {"action", "disconnect"}, {"slot", 0}})["ok"],
              true);
    // Logged once the receiver has released the slot's item; the removal it tells next waits
    // on the held main loop.
    ASSERT_TRUE(eventually([&] { return logged_from("[Vexo Dongle] Perform removal with PID "); }, 20s));
    ASSERT_TRUE(hvx::worker_testing::drained(*receiver_));
  });
}

// The receiver's parent interface goes: its removal tells the mouse's removal and stops the
// tunnel, which releases every item.
TEST_F(paired_mouse_opening, TheReceiversRemovalEndsItsPairedMousesOpeningUnannounced) {
  expect_no_announcement_when_the_connection([this] {
    ASSERT_EQ(emulator_->command({{"cmd", "unplug"}, {"device", "zintra_parent"}})["ok"], true);
    receiver_->on_interface_removal(0xFF00, 1);
    ASSERT_TRUE(hvx::worker_testing::drained(*receiver_));
  });
}

}  // namespace
}  // namespace hvx::devices
