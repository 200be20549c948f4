// Earbuds over the device bus with the family's manager, its devices and the real packager: the
// secondary earbud comes out of its primary's bridge and reads its features through the
// primary's command feed, so its reading may end before the primary is boxed. A door before the
// packager holds the primary's item, which forces that order.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/tests/e2e/vortel_e2e_support.h"
#include "agent/devices/vortel/tests/vortel_testing.h"
#include "agent/devices/vortel/vortelpp_manager.h"
#include "bus_rig.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/settings.h"

namespace hvx::devices {
namespace {

using hvx::testing::eventually;
using namespace std::chrono_literals;
namespace emu = vortel_emulation;
namespace pd = hvx::protocol::devices;
using hvx::vortel_e2e::interface_serials;

constexpr char address[] = "00-1b-66-d0-00-01";
constexpr char primary_id[] = "00:1B:66:D0:00:01";
constexpr char secondary_id[] = "00:1B:66:D0:00:01_1";

// The packager as the earbuds hold it, with a door before the real one: a primary earbud's item
// waits there until the test opens it. It keeps the answer of every add and whether a
// secondary asked to wait for its primary's box.
class boxing_door : public vortelpp_packager {
 public:
  explicit boxing_door(vortelpp_packager& inner) : inner_(inner) {}

  void remove_item(const std::string& id, int kind) override { inner_.remove_item(id, kind); }
  void announce_arrival(const std::string& id, int kind) override { inner_.announce_arrival(id, kind); }
  void announce_removal(const std::string& id, int kind) override { inner_.announce_removal(id, kind); }
  bool describe(const std::string& id, int kind, pd::Device& out) override { return inner_.describe(id, kind, out); }
  std::string add_vortelpp_item(const std::string& item_id, const hvx::packager::vortelpp_item_entry& entry) override {
    if (entry.nameplate.kind != kinds::secondary_earbud) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return open_; });
    }
    auto box = inner_.add_vortelpp_item(item_id, entry);
    std::lock_guard lock(mutex_);
    answers_.push_back({entry.nameplate.kind, box});
    changed_.notify_all();
    return box;
  }
  bool wait_for_primary_box(const std::string& primary, std::chrono::milliseconds limit,
                            const std::function<bool()>& give_up) override {
    {
      std::lock_guard lock(mutex_);
      secondary_waits_ = true;
      changed_.notify_all();
    }
    return inner_.wait_for_primary_box(primary, limit, give_up);
  }
  void update_vortelpp_item(const std::string& box_id, const hvx::packager::vortelpp_item_entry& entry) override {
    inner_.update_vortelpp_item(box_id, entry);
  }
  void update_true_wireless_items(const std::string& box_id,
                                  const hvx::packager::true_wireless_update& update) override {
    inner_.update_true_wireless_items(box_id, update);
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether the secondary's first add was answered (with no box) within the limit.
  bool secondary_refused(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] {
      for (const auto& [kind, box] : answers_) {
        if (kind == kinds::secondary_earbud) return box.empty();
      }
      return false;
    });
  }
  bool secondary_waits(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return secondary_waits_; });
  }

 private:
  vortelpp_packager& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool secondary_waits_ = false;
  std::vector<std::pair<int, std::string>> answers_;
};

// The bridge side of the device manager's distributor: the peripherals the primary's bridge
// reports go to the manager, one call at a time.
class bridge_relay : public bridge_observer {
 public:
  void bridged_device_arrival(const linked_device_info& info) override {
    std::lock_guard lock(mutex);
    if (manager != nullptr) manager->bridged_device_arrival(info);
  }
  void bridged_device_removal(const linked_device_info& info) override {
    std::lock_guard lock(mutex);
    if (manager != nullptr) manager->bridged_device_removal(info);
  }
  std::mutex mutex;
  vortelpp_module* manager = nullptr;
};

class earbud_boxing : public hvx::ipc_testing::router_test {
 protected:
  void SetUp() override {
    router_test::SetUp();
    hvx::encrypted_settings::create();
    emu::emulated_headset buds;
    buds.id = "tovalk";
    buds.ports.clear();
    buds.address = address;
    buds.serial = "TK-0001";
    buds.firmware[0] = 6;
    buds.firmware[1] = 23;
    buds.firmware[2] = 0;
    row = emu::bluetooth_row(catalog, "Tovalk");
    rig = std::make_unique<vortelpp::testing::bus_rig>(
        emu::earbuds(row, catalog.secondary_rows().front(), buds, "TK-0002"));
    // The manager opens its Bluetooth links on the process's devices: the emulator's.
    ::setenv("CADRO_DEVICE_BUS", rig->emulator().bus_path().c_str(), 1);
    timing.transport_period = 50ms;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& m : log_messages()) std::fprintf(stderr, "LOG %s\n", m.c_str());
    }
    // As the agent's stop: the workers go first (each ends what its device waits for), then
    // the manager whose maps they read.
    door.open();
    base_manager::threads threads;
    if (manager) {
      std::lock_guard lock(bridges.mutex);
      threads = manager->release_all_threads();
    }
    threads.clear();
    {
      std::lock_guard lock(bridges.mutex);
      bridges.manager = nullptr;
    }
    manager.reset();
    rig.reset();
    ::unsetenv("CADRO_DEVICE_BUS");
    hvx::encrypted_settings::release();
    router_test::TearDown();
  }
  // The earbuds come as device detection reports them: their audio devices, then the primary's
  // Bluetooth link.
  void plug() {
    manager = make_vortelpp_manager(
        {catalog, door, provider, hubs, linker, nullptr, bridges, {}, timing});
    std::lock_guard lock(bridges.mutex);
    bridges.manager = manager.get();
    manager->on_audio_arrival({"151", address, 1});
    manager->on_audio_arrival({"152", address, 2});
    manager->on_bt_arrival(row.kind, hvx::vortel_testing::bt_detection(row, address, 0, true));
  }
  // The warnings with this message.
  int warned(const std::string& message) {
    int found = 0;
    for (const auto& line : log_->lines())
      if (line.starts_with("Warn") && hvx::testing::log_message_of(line) == message) ++found;
    return found;
  }
  // The interfaces of the one listed product, once it is listed; empty when none is.
  std::vector<std::string> listed() {
    const auto devices = packager.list_devices();
    return devices.devices_size() == 1 ? interface_serials(devices.devices(0)) : std::vector<std::string>{};
  }

  const vortelpp_catalog catalog;
  vortelpp_nameplate row;
  std::unique_ptr<vortelpp::testing::bus_rig> rig;
  hvx::framework_testing::recording_provider provider;
  hvx::packager::product_packager packager{provider};
  boxing_door door{packager};
  hub_registry hubs{[](const device_topology::hub_info&) {}};
  hvx::vortel_testing::null_linker linker;
  bridge_relay bridges;
  vortelpp_timing timing;
  std::unique_ptr<vortelpp_module> manager;
};

TEST_F(earbud_boxing, a_secondary_read_before_its_primary_is_boxed_joins_the_primary_s_box_once_it_stands) {
  plug();
  ASSERT_TRUE(door.secondary_refused()) << "the secondary's reading ends while its primary waits at the door";
  door.open();
  ASSERT_TRUE(eventually([&] { return listed() == std::vector<std::string>{"TK-0001", "TK-0002"}; }, 20s))
      << "listed: " << ::testing::PrintToString(listed());
  EXPECT_EQ(count_log(std::string("no box for device [") + secondary_id + "]"), 0);
  EXPECT_EQ(count_log(std::string("secondary earbud [") + secondary_id + "] waits for the box of its primary [" +
                      primary_id + "]"),
            1);
  // Its box was not found at its first add, and was at the next: no warning.
  EXPECT_EQ(warned(std::string("box not found for [") + secondary_id + "]"), 0);
}

TEST_F(earbud_boxing, a_secondary_whose_primary_never_comes_gets_no_box_when_its_wait_is_over) {
  timing.primary_box_wait = 200ms;
  plug();
  const auto refused = std::string("no box for device [") + secondary_id + "]";
  ASSERT_TRUE(eventually([&] { return count_log(refused) == 1; }, 20s));
  EXPECT_EQ(warned(std::string("box not found for [") + secondary_id + "]"), 1);
  // The primary that comes later is listed alone.
  door.open();
  ASSERT_TRUE(eventually([&] { return listed() == std::vector<std::string>{"TK-0001"}; }, 20s))
      << "listed: " << ::testing::PrintToString(listed());
}

TEST_F(earbud_boxing, a_secondary_that_goes_while_it_waits_for_its_primary_ends_its_opening) {
  plug();  // waits the family's 30 s at most
  ASSERT_TRUE(door.secondary_waits());
  // The primary's bridge reports the secondary gone, as it does for all its peripherals when the
  // primary goes.
  rig->personality("tovalk", {{"action", "disconnect"}, {"index", 1}});
  ASSERT_TRUE(eventually([&] {
    return count_log(std::string("vortel device opening ended: removed or stopped [") + secondary_id + "]") == 1;
  }, 10s));
  EXPECT_EQ(count_log(std::string("no box for device [") + secondary_id + "]"), 0);
  EXPECT_EQ(warned(std::string("box not found for [") + secondary_id + "]"), 0);
}

}  // namespace
}  // namespace hvx::devices
