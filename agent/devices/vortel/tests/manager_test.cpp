// The Vortel manager: which worker each report reaches and what arrival it builds, the keys
// under which the three worker maps keep them, the registries of auxiliary chips and audio
// devices, and the workers it lets go.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/vortel/linked_devices.h"
#include "agent/devices/vortel/tests/vortel_testing.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_firmware.h"
#include "agent/devices/vortel/vortelpp_manager.h"
#include "agent/devices/vortel/vpp_bootloader.h"
#include "common/testing/cadro_root_test.h"

namespace hvx::devices {
namespace {

using hvx::vortel_testing::bt_detection;
using hvx::vortel_testing::null_linker;
using hvx::vortel_testing::quiet_bridges;

using hvx::worker_testing::drained;
using hvx::worker_testing::message_log;

// What one worker's device item was handed.
struct seen {
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<vpp_arrival_message> arrivals;
  std::vector<vpp_bridge_arrival_message> bridged;
  std::vector<dfu_arrival_message> dfu;
};

class capturing_item : public vpp_item {
 public:
  explicit capturing_item(std::shared_ptr<seen> s) : s_(std::move(s)) {}
  void operator()(const vpp_arrival_message& m) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("arrival");
    s_->arrivals.push_back(m);
  }
  void operator()(const vpp_bridge_arrival_message& m) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("bridge");
    s_->bridged.push_back(m);
  }
  void operator()(const dfu_arrival_message& m) override {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back("dfu");
    s_->dfu.push_back(m);
  }
  void operator()(const removal_message&) override { add("removal"); }
  void operator()(const usb_auxiliary_chip& m) override { add("chip " + m.info.native_id); }
  void operator()(const aux_chip_removal_message& m) override { add("chip removal " + m.native_id); }
  void operator()(const audio_arrival_message& m) override { add("audio " + m.audio.id); }
  void operator()(const audio_removal_message& m) override { add("audio removal " + m.audio.id); }
  void operator()(const request_message& m) override { m.handler(m.request); }
  void operator()(const primary_hub_message& m) override { add("hub " + m.hub_id); }
  void operator()(const task_message& m) override { m.task(); }
  void operator()(const enter_fwu_message&) override { add("enter"); }
  void operator()(const exit_fwu_message&) override { add("exit"); }

 private:
  void add(std::string text) {
    std::lock_guard lock(s_->mutex);
    s_->log.push_back(std::move(text));
  }
  std::shared_ptr<seen> s_;
};

class vortel_manager : public hvx::framework_testing::logged_test {
 protected:
  void SetUp() override {
    logged_test::SetUp();
    manager = std::make_unique<vortelpp_manager>(
        vortelpp_services{catalog, packager, provider, hubs, linker, nullptr, bridges, {}, {}},
        [this](const vortelpp_services&, vpp_thread& thread) -> std::unique_ptr<vpp_item> {
          return std::make_unique<capturing_item>(worker_record(thread.key()));
        });
  }
  void TearDown() override {
    manager.reset();
    logged_test::TearDown();
  }
  std::shared_ptr<seen> worker_record(const std::string& key) {
    std::lock_guard lock(records_mutex);
    auto& r = records[key];
    if (!r) r = std::make_shared<seen>();
    return r;
  }
  // What the worker of the key saw, once it handled everything queued.
  std::vector<std::string> log_of(const std::string& key) {
    auto* thread = manager->find_thread(key);
    if (thread == nullptr || !drained(*thread)) return {"no worker"};
    auto r = worker_record(key);
    std::lock_guard lock(r->mutex);
    return r->log;
  }
  vpp_arrival_message last_arrival(const std::string& key) {
    log_of(key);
    auto r = worker_record(key);
    std::lock_guard lock(r->mutex);
    return r->arrivals.empty() ? vpp_arrival_message() : r->arrivals.back();
  }

  device_detection::hid_info hid(const vortelpp_nameplate& row, const std::string& native_id,
                                 std::vector<device_detection::usb_parent> parents = {}) {
    device_detection::hid_info info;
    info.vendor_id = row.vendor_id;
    info.product_id = row.product_id;
    info.native_id = native_id;
    info.path = "bus:hid/" + native_id;
    info.container_id = "1100000";
    info.parents = std::move(parents);
    return info;
  }
  const vortelpp_nameplate& bt_row(int index) const { return catalog.bluetooth_rows()[static_cast<std::size_t>(index)]; }
  const vortelpp_nameplate& usb_row(int index) const { return catalog.usb_rows()[static_cast<std::size_t>(index)]; }

  const vortelpp_catalog catalog;
  hvx::framework_testing::recording_provider provider;
  hvx::packager::product_packager packager{provider};
  std::vector<device_topology::hub_info> primary_changes;
  hub_registry hubs{[this](const device_topology::hub_info& h) { primary_changes.push_back(h); }};
  null_linker linker;
  quiet_bridges bridges;
  std::mutex records_mutex;
  std::map<std::string, std::shared_ptr<seen>> records;
  std::unique_ptr<vortelpp_manager> manager;
};

TEST_F(vortel_manager, bluetooth_spellings_of_one_address_and_its_bridged_key_meet_in_one_worker) {
  const auto& trevvan = bt_row(0);
  manager->on_bt_arrival(9, bt_detection(trevvan, "00-1b-66-aa-bb-cc"));
  manager->on_bt_removal(9, bt_detection(trevvan, "00:1B:66:AA:BB:CC"));
  EXPECT_EQ(log_of("00:1B:66:AA:BB:CC"), (std::vector<std::string>{"arrival", "removal"}));
  EXPECT_EQ(bluetooth_key("00-1b-66-aa-bb-cc"), "00:1B:66:AA:BB:CC");

  // A peripheral's native id is its address in that form, so behind a bridge it meets it too.
  device_detection::hid_info identity;
  identity.native_id = "00:1B:66:AA:BB:CC";
  bridge_observer::linked_device_info peripheral;
  peripheral.bridge_id = "dock-1";
  peripheral.device = std::make_shared<vpp_bootloader>(identity);
  peripheral.location = "1100000";
  manager->bridged_device_arrival(peripheral);
  EXPECT_EQ(log_of("00:1B:66:AA:BB:CC"), (std::vector<std::string>{"arrival", "removal", "bridge"}));
  peripheral.bridge_of_earbuds = true;
  EXPECT_EQ(bridged_key(peripheral), "dock-1_00:1B:66:AA:BB:CC");
  manager->bridged_device_removal(peripheral);
  EXPECT_EQ(count_log("attempt to remove an untracked bridged wireless headset [dock-1_00:1B:66:AA:BB:CC]"), 1);
}

TEST_F(vortel_manager, bluetooth_channels_put_the_detectors_first_and_fall_back_to_every_channel) {
  const auto& quenzal = bt_row(45);  // catalog channels 1 and 15
  manager->on_bt_arrival(9, bt_detection(quenzal, "00-1b-66-00-00-01", 15));
  EXPECT_EQ(count_log("BT channels for device [00-1b-66-00-00-01]: [15] [1] "), 1);
  manager->on_bt_arrival(9, bt_detection(quenzal, "00-1b-66-00-00-02", 3));
  EXPECT_EQ(count_log("BT channels for device [00-1b-66-00-00-02]: [3] [1] [15] "), 1);
  vortelpp_nameplate unknown;
  unknown.vendor_id = 0x1234;
  unknown.product_id = 0x5678;
  manager->on_bt_arrival(9, bt_detection(unknown, "00-1b-66-00-00-03"));
  EXPECT_EQ(count_log("BT channel for device [00-1b-66-00-00-03]: not found. Checking all channels"), 1);
  // Kinds other than 9 and 10 are not the manager's.
  manager->on_bt_arrival(7, bt_detection(quenzal, "00-1b-66-00-00-04"));
  EXPECT_EQ(manager->find_thread("00:1B:66:00:00:04"), nullptr);
}

TEST_F(vortel_manager, a_bluetooth_arrival_carries_ids_tag_location_and_the_delay_of_early_products) {
  const auto& trevvan = bt_row(0);  // arrives too early unless found while the detector starts
  manager->on_bt_arrival(9, bt_detection(trevvan, "00-1B-66-00-00-11"));
  auto m = last_arrival("00:1B:66:00:00:11");
  EXPECT_EQ(m.vendor_id, trevvan.vendor_id);
  EXPECT_EQ(m.product_id, trevvan.product_id);
  EXPECT_EQ(m.packet_tag, 0x13A0);
  EXPECT_EQ(m.location, "00-1b-66-00-00-11");
  EXPECT_TRUE(m.delayed_start);
  EXPECT_FALSE(m.wait_for_peripheral_info);
  EXPECT_EQ(m.topology.hub_id(), "");
  ASSERT_TRUE(m.transport);
  EXPECT_EQ(m.transport->bus(), hardware_device::DeviceBus::BLUETOOTH);

  manager->on_bt_arrival(9, bt_detection(trevvan, "00-1B-66-00-00-12", 0, true));
  EXPECT_FALSE(last_arrival("00:1B:66:00:00:12").delayed_start);
  manager->on_bt_arrival(9, bt_detection(bt_row(45), "00-1B-66-00-00-13"));
  EXPECT_FALSE(last_arrival("00:1B:66:00:00:13").delayed_start);
}

TEST_F(vortel_manager, headsets_docks_and_bootloaders_go_to_their_maps_with_their_arrivals) {
  const auto& hollin = usb_row(12);
  manager->on_hid_arrival(7, hid(hollin, "wired-1"));
  const auto wired = last_arrival("wired-1");
  EXPECT_EQ(wired.packet_tag, 0x5023);
  EXPECT_EQ(wired.location, "1100000");
  EXPECT_FALSE(wired.wait_for_peripheral_info);
  ASSERT_TRUE(wired.transport);
  EXPECT_EQ(wired.transport->max_write_len(), 64);

  // A dock is the hub registry's before its worker hears of it.
  const auto& zubrik = usb_row(16);
  manager->on_hid_arrival(12, hid(zubrik, "dock-1"));
  ASSERT_EQ(primary_changes.size(), 1u);
  EXPECT_EQ(primary_changes[0].id, "dock-1");
  const auto docked = last_arrival("dock-1");
  EXPECT_TRUE(docked.wait_for_peripheral_info);
  EXPECT_EQ(docked.packet_tag, 0x0111);
  EXPECT_EQ(docked.transport->max_write_len(), 62);
  EXPECT_EQ(docked.topology.type(), 12);

  manager->on_hid_arrival(8, hid(usb_row(1), "boot-1"));
  EXPECT_EQ(log_of("boot-1"), std::vector<std::string>{"dfu"});

  // The maps: wired headsets and bootloaders, docks; none of them is an auxiliary chip.
  EXPECT_NE(manager->find_thread("wired-1"), nullptr);
  EXPECT_NE(manager->find_thread("dock-1"), nullptr);
  manager->on_primary_hub_changed({"dock-2", 12});
  manager->on_bt_arrival(9, bt_detection(bt_row(0), "00-1b-66-00-00-21", 0, true));
  manager->on_primary_hub_changed({"dock-3", 12});
  EXPECT_EQ(log_of("wired-1"), (std::vector<std::string>{"arrival", "hub dock-2", "hub dock-3"}));
  EXPECT_EQ(log_of("dock-1"), (std::vector<std::string>{"arrival", "hub dock-2", "hub dock-3"}));
  EXPECT_EQ(log_of("00:1B:66:00:00:21"), std::vector<std::string>{"arrival"});

  // Removals reach the tracked workers; the dock leaves the hub registry with its worker.
  manager->on_hid_removal(12, hid(zubrik, "dock-1"));
  EXPECT_EQ(hubs.primary_hubs().vortel_dock, "");
  manager->on_hid_removal(7, hid(hollin, "wired-1"));
  manager->on_hid_removal(8, hid(usb_row(1), "boot-1"));
  EXPECT_EQ(log_of("boot-1"), (std::vector<std::string>{"dfu", "hub dock-2", "hub dock-3", "removal"}));
  EXPECT_EQ(log_of("wired-1").back(), "removal");
}

TEST_F(vortel_manager, removals_of_untracked_devices_are_logged_and_create_no_worker) {
  const auto& zubrik = usb_row(16);
  manager->on_hid_arrival(12, hid(zubrik, "dock-1"));
  const auto primary = hubs.primary_hubs().vortel_dock;
  struct removal {
    std::function<void()> remove;
    std::string key;
    std::string line;
  };
  const std::vector<removal> cases = {
      {[&] { manager->on_bt_removal(9, bt_detection(bt_row(0), "00-1b-66-00-00-31")); }, "00:1B:66:00:00:31",
       "attempt to remove an untracked wireless headset [00:1B:66:00:00:31]"},
      {[&] { manager->on_hid_removal(7, hid(usb_row(12), "w")); }, "w", "attempt to remove an untracked wired headset [w]"},
      {[&] { manager->on_hid_removal(8, hid(usb_row(1), "b")); }, "b", "attempt to remove an untracked vpp DFU [b]"},
      {[&] { manager->on_hid_removal(10, hid(bt_row(12), "e")); }, "e", "attempt to remove an untracked wireless headset [e]"},
      {[&] { manager->on_hid_removal(12, hid(zubrik, "h")); }, "h", "attempt to remove an untracked hub [h]"},
      {[&] { manager->linked_audio_device_removal("aa-bb"); }, "AA:BB",
       "attempt to remove an untracked dongle linked wireless headset [AA:BB]"},
      {[&] { manager->on_hid_removal(21, hid(usb_row(18), "c")); }, "c", "unknown auxiliary chip [c]"},
      {[&] { manager->on_audio_removal({"77", "loc", 1}); }, "77", "Audio device removal with unknown device id [77]"},
  };
  for (const auto& c : cases) {
    c.remove();
    EXPECT_EQ(count_log(c.line), 1) << c.line;
    EXPECT_EQ(manager->find_thread(c.key), nullptr) << c.key;
  }
  // An untracked dock's removal leaves the hub registry alone.
  EXPECT_EQ(hubs.primary_hubs().vortel_dock, primary);
  manager->on_hid_arrival(7, hid(usb_row(12), "w"));
  EXPECT_NE(manager->find_thread("w"), nullptr);
}

TEST_F(vortel_manager, auxiliary_chips_are_registered_once_and_announced_to_docks_only) {
  manager->on_hid_arrival(12, hid(usb_row(16), "dock-1"));
  manager->on_hid_arrival(12, hid(usb_row(16), "dock-2"));
  manager->on_hid_arrival(7, hid(usb_row(12), "wired-1"));
  // The main hub chip takes its version from its parent hub.
  device_detection::usb_parent hub_parent{0x2B9A, 0x5401, "parent", "01.10"};
  manager->on_hid_arrival(21, hid(usb_row(18), "mhub-1", {hub_parent}));
  manager->on_hid_arrival(21, hid(usb_row(18), "mhub-1", {hub_parent}));
  EXPECT_EQ(count_log("duplicate auxiliary chip [mhub-1]"), 1);
  for (const char* dock : {"dock-1", "dock-2"}) EXPECT_EQ(log_of(dock).back(), "chip mhub-1") << dock;
  EXPECT_EQ(log_of("wired-1"), std::vector<std::string>{"arrival"});
  const auto& chip = manager->auxiliary_chips().at("mhub-1");
  ASSERT_EQ(chip.components.size(), 1u);
  EXPECT_EQ(component_name(chip.components[0]), "mHub");
  EXPECT_EQ(component_version(chip.components[0]), "01.10");
  EXPECT_EQ(chip.info.location_id, -1);

  // A power-delivery chip reported as a USB device carries its own release number; a chip the
  // catalog does not know is registered without components.
  device_detection::usb_info pd;
  const auto& pd_row = catalog.auxiliary_rows()[0];
  pd.vendor_id = pd_row.vendor_id;
  pd.product_id = pd_row.product_id;
  pd.native_id = "pd-1";
  pd.bcd_device = "02.14";
  manager->on_usb_arrival(21, pd);
  EXPECT_EQ(component_version(manager->auxiliary_chips().at("pd-1").components.at(0)), "02.14");
  device_detection::usb_info stranger;
  stranger.vendor_id = 0x1111;
  stranger.product_id = 0x2222;
  stranger.native_id = "x-1";
  manager->on_usb_arrival(21, stranger);
  EXPECT_TRUE(manager->auxiliary_chips().at("x-1").components.empty());

  manager->on_usb_removal(21, pd);
  EXPECT_EQ(log_of("dock-1").back(), "chip removal pd-1");
  EXPECT_EQ(manager->auxiliary_chips().count("pd-1"), 0u);
  EXPECT_EQ(manager->find_thread("mhub-1"), nullptr);
}

TEST_F(vortel_manager, audio_devices_reach_every_worker_once_and_threads_go_when_released) {
  manager->on_hid_arrival(7, hid(usb_row(12), "wired-1"));
  manager->on_bt_arrival(9, bt_detection(bt_row(0), "00-1b-66-00-00-41", 0, true));
  manager->on_hid_arrival(12, hid(usb_row(16), "dock-1"));
  manager->on_audio_arrival({"51", "1100000", 1});
  manager->on_audio_arrival({"51", "1100000", 1});
  EXPECT_EQ(count_log("Audio device arrival with duplicated device id [51]"), 1);
  for (const char* key : {"wired-1", "00:1B:66:00:00:41", "dock-1"}) {
    EXPECT_EQ(log_of(key), (std::vector<std::string>{"arrival", "audio 51"})) << key;
  }
  manager->on_audio_removal({"51", "1100000", 1});
  EXPECT_EQ(log_of("dock-1").back(), "audio removal 51");

  // A worker whose device went is released once it has handled the removal; the others stay.
  // The task that shows it drained still runs when it has answered, so the worker is busy a
  // little longer.
  manager->on_hid_removal(7, hid(usb_row(12), "wired-1"));
  ASSERT_TRUE(drained(*manager->find_thread("wired-1")));
  hvx::devices::base_manager::threads unused;
  ASSERT_TRUE(hvx::testing::eventually([&] {
    unused = manager->release_unused_threads();
    return !unused.empty();
  }));
  EXPECT_EQ(unused.size(), 1u);
  EXPECT_EQ(manager->find_thread("wired-1"), nullptr);
  unused.clear();

  manager->on_hid_arrival(21, hid(usb_row(18), "mhub-1"));
  auto all = manager->release_all_threads();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(manager->find_thread("dock-1"), nullptr);
  EXPECT_EQ(manager->find_thread("00:1B:66:00:00:41"), nullptr);
  EXPECT_EQ(manager->auxiliary_chips().size(), 1u);
  EXPECT_TRUE(manager->audio_devices().empty());
  EXPECT_TRUE(manager->stop().empty());
}

}  // namespace
}  // namespace hvx::devices
