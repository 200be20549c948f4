// The firmware side of Vortel devices in the manager, against emulated devices in the emulator
// process: the firmware controller's description of a dock with the targets of its components
// and the versions its hub chips bring, the chips that do not belong to it, the monitor chip's
// version from the updater programs' query, firmware-update mode, and the targets of Bluetooth
// headsets.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>
#include <thread>
#include <tuple>

#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/framework/core/tests/worker_test_support.h"
#include "agent/devices/vortel/emulation/emulated_vortel.h"
#include "agent/devices/vortel/tests/vortel_testing.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_firmware.h"
#include "agent/devices/vortel/vortelpp_manager.h"
#include "bus_rig.h"
#include "common/testing/cadro_root_test.h"
#include "common/util/settings.h"
#include "platform/devices/device_node.hpp"

namespace hvx::devices {
namespace {

using hvx::vortel_testing::null_linker;
using hvx::vortel_testing::quiet_bridges;

using hvx::testing::eventually;
namespace emu = vortel_emulation;
namespace pd = hvx::protocol::devices;
using namespace std::chrono_literals;

class idle_controller : public fw_controller {
 public:
  void request_manifest(bool, bool, bool) override {}
  void get_update_flags(bool& available, bool& critical, bool& in_progress) const override {
    available = critical = in_progress = false;
  }
  void on_component_arrival(const component_entry&) override {}
  void on_component_removal(const std::string&) override {}
  void set_device_address(const std::string&) override {}
};

// The updater program's answer to a version query, given on a thread of the query's own.
class answering_query : public vortel_version_query {
 public:
  answering_query(std::function<void(const std::string&)> on_version, std::string version)
      : m_thread([on_version = std::move(on_version), version = std::move(version)] { on_version(version); }) {}
  ~answering_query() override { m_thread.join(); }

 private:
  std::thread m_thread;
};

struct component_seen {
  std::string name;
  std::string target;
  std::string version;
  bool operator==(const component_seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const component_seen& c) {
  return out << "{" << c.name << ", " << c.target << ", " << c.version << "}";
}

class vortel_firmware : public hvx::framework_testing::logged_test {
 protected:
  // One emulator for the suite: the program's device bus is chosen once per process.
  static void SetUpTestSuite() {
    const vortelpp_catalog catalog{false};
    emu::emulated_headset dock{"zubrik", {2}, "", "ZB-0001"};
    emu::emulated_headset headset{"trevvan", {}, "00-1b-66-a0-00-02", "TV-0002"};
    auto entries = emu::dock(catalog, emu::usb_row(catalog, "Zubrik", 12), dock, emu::bluetooth_row(catalog, "Trevvan"),
                             headset, 130);
    // Two Bluetooth headsets, taking their firmware by their address and through 0x010A.
    for (const auto& [key, address, object] : {std::tuple{"Tarsk", "00-1b-66-b0-00-01", 200}, {"Calvrin", "00-1b-66-b0-00-02", 210}}) {
      const auto more = emu::bluetooth_headset(emu::bluetooth_row(catalog, key), {key, {}, address, "BT-" + std::string(key)}, object);
      entries.insert(entries.end(), more.begin(), more.end());
    }
    suite_rig = new vortelpp::testing::bus_rig(entries);
    // The transports the manager builds reach the emulator through the program's device bus.
    ::setenv(hvx::platform::device_bus_variable, suite_rig->emulator().bus_path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete suite_rig;
    suite_rig = nullptr;
  }
  void SetUp() override {
    logged_test::SetUp();
    hvx::encrypted_settings::create();
    rig = suite_rig;
    ASSERT_EQ(hvx::platform::device_bus_socket_path(), rig->emulator().bus_path());
    vortel_family_options options;
    options.make_fw_controller = [this](const fw_controller::arguments& a) -> std::unique_ptr<fw_controller> {
      std::lock_guard lock(mutex);
      configurations.push_back(a.configuration);
      return std::make_unique<idle_controller>();
    };
    options.make_version_query = [this](const std::string& updater, const std::string& target,
                                        std::function<void(const std::string&)> on_version) {
      std::lock_guard lock(mutex);
      queries.push_back(updater + " " + target);
      return std::make_unique<answering_query>(std::move(on_version), mst_answer);
    };
    vortelpp_timing timing;
    timing.transport_period = 50ms;
    manager = make_vortelpp_manager({catalog, packager, provider, hubs, linker, nullptr, bridges, options, timing});
  }
  void TearDown() override {
    manager.reset();
    hvx::encrypted_settings::release();
    logged_test::TearDown();
  }
  // The dock behind its hubs, with the hub chips' interfaces and its speakerphone's audio.
  void plug_dock() {
    for (const char* chip : {"MHUB5411S", "AHUB5411S", "HHUB5411S"}) {
      manager->on_hid_arrival(kinds::no_product, rig->hid_record(std::string("zubrik-") + chip));
    }
    dock = rig->hid_record("zubrik");
    ASSERT_EQ(dock.parents.size(), 2u);
    manager->on_hid_arrival(kinds::vortel_dock, dock);
    auto& vortel = dynamic_cast<vortelpp_manager&>(*manager);
    vortel.on_audio_arrival({"zubrik-mic", dock.container_id, 1});
    vortel.on_audio_arrival({"zubrik-speaker", dock.container_id, 2});
  }
  std::vector<component_seen> components(std::size_t configuration) {
    std::lock_guard lock(mutex);
    std::vector<component_seen> out;
    for (const auto& c : configurations.at(configuration).components) {
      out.push_back({component_name(c), component_target(c), component_version(c)});
    }
    return out;
  }
  std::size_t configurations_made() {
    std::lock_guard lock(mutex);
    return configurations.size();
  }
  // The monitor chip's version as the dock's box lists it.
  std::string listed_mst_version() {
    pd::Device device;
    if (!packager.describe(dock.native_id, kinds::vortel_dock, device)) return "no box";
    for (const auto& mode : device.virtual_device().modes()) {
      for (const auto& i : mode.interfaces()) {
        for (const auto& c : i.components()) {
          if (c.type() == pd::Component::MULTI_STREAM_TRANSPORT) return c.version();
        }
      }
    }
    return "absent";
  }

  const vortelpp_catalog catalog{false};
  hvx::framework_testing::recording_provider provider;
  hvx::packager::product_packager packager{provider};
  hub_registry hubs{[](const device_topology::hub_info&) {}};
  null_linker linker;
  quiet_bridges bridges;
  static inline vortelpp::testing::bus_rig* suite_rig = nullptr;
  vortelpp::testing::bus_rig* rig = nullptr;
  std::unique_ptr<vortelpp_module> manager;
  device_detection::hid_info dock;
  std::string mst_answer = "18.10.3";
  std::mutex mutex;
  std::vector<fw_controller::component_configuration> configurations;
  std::vector<std::string> queries;
};

TEST_F(vortel_firmware, the_controller_names_each_component_and_takes_the_hub_chips_versions) {
  plug_dock();
  ASSERT_TRUE(eventually([&] { return configurations_made() == 1; }, 15s));
  // The dock's serial from its USB descriptor names it to the updater programs; the hubs' chips
  // report the release of the hub they sit in (0x0110), written in hexadecimal parts.
  const std::string dock_target = "2B9A_0A20_ZB-0001";
  const std::vector<component_seen> expected = {
      {"pd", dock_target + "_PD", ""},
      {"mHub", dock_target + "_MB", "1.16"},
      {"aHub", dock_target + "_AUDB", "1.16"},
      {"hHub", dock_target + "_HUB", "1.16"},
      {"mst", dock_target + "_MST", ""},
      {"brindleSoftFirmware", "", ""},
      {"brindleMainFirmware", "", ""},
      {"hub", "010A_" + dock_target, "1.2.10"},  // the dock takes its firmware through 0x010A
  };
  EXPECT_EQ(components(0), expected);
  {
    std::lock_guard lock(mutex);
    const auto& config = configurations[0];
    EXPECT_EQ(config.serial_number, "ZB-0001");
    EXPECT_EQ(config.version, "1.2.10");
    EXPECT_EQ(config.product_kind, 12);
    EXPECT_EQ(config.policy_mode, 1);
    EXPECT_TRUE(config.managed) << "a business dock outside a Drosk dock";
    // The shares of the progress bar and the pairing of the dock's two images, as the catalog
    // gives them; only the dock's own image is offered from the manifest, and the hubs' chips,
    // once present, take custom files (the power-delivery chip is not plugged here).
    std::vector<std::tuple<std::string, std::int64_t, bool, std::int32_t>> shares;
    for (const auto& c : config.components) shares.emplace_back(c.name, c.weight, c.requires_next, c.state);
    EXPECT_EQ(shares, (std::vector<std::tuple<std::string, std::int64_t, bool, std::int32_t>>{
                          {"pd", 15, false, 0},
                          {"mHub", 15, false, 1},
                          {"aHub", 15, false, 1},
                          {"hHub", 10, false, 1},
                          {"mst", 200, false, 0},
                          {"brindleSoftFirmware", 30, true, 0},
                          {"brindleMainFirmware", 15, false, 0},
                          {"hub", 120, false, 2}}));
    EXPECT_EQ(queries, std::vector<std::string>{"ZubrikRealtekUpdater " + dock_target + "_MST"});
  }
  // The monitor chip answered 18.10.3: listed in hexadecimal parts.
  ASSERT_TRUE(eventually([&] { return listed_mst_version() == "12.a.3"; }));
}

TEST_F(vortel_firmware, chips_of_another_place_or_a_known_id_are_not_the_docks) {
  plug_dock();
  ASSERT_TRUE(eventually([&] { return configurations_made() == 1; }, 15s));
  auto* thread = manager->find_thread(dock.native_id);
  ASSERT_NE(thread, nullptr);
  auto& worker = dynamic_cast<vpp_thread&>(*thread);
  const auto chip_row = emu::usb_row(catalog, "MHUB5411S", kinds::no_product);
  usb_auxiliary_chip chip;
  chip.info.vendor_id = chip_row.vendor_id;
  chip.info.product_id = chip_row.product_id;
  chip.info.native_id = rig->hid_record("zubrik-MHUB5411S").native_id;
  chip.info.parents = {dock.parents[1]};
  chip.components.push_back(make_chip_component(chip_row.firmware_components.at(0), "02.00"));
  worker.on_auxiliary_chip_arrival(chip);  // the main hub again
  chip.info.native_id = "another-main-hub";
  worker.on_auxiliary_chip_arrival(chip);  // a second chip of the main hub's component
  chip.info.parents = {dock.parents[0]};
  worker.on_auxiliary_chip_arrival(chip);  // a main hub in the wrong hub: not the dock's
  ASSERT_TRUE(hvx::worker_testing::drained(worker));
  EXPECT_EQ(count_log("duplicated aux chips [" + rig->hid_record("zubrik-MHUB5411S").native_id + "]"), 1);
  EXPECT_EQ(count_log("multiple aux chips of one component name [mHub]"), 1);
  EXPECT_EQ(count_log("aux chip arrival [2B9A] [5411]"), 1) << "the first main hub alone";
}

TEST_F(vortel_firmware, a_monitor_version_in_hexadecimal_is_unexpected_and_listed_empty) {
  mst_answer = "0x12";
  plug_dock();
  // The answer is logged on the query's thread and listed once the dock's worker has taken it:
  // the dock's box shows the monitor chip only then.
  std::string listed;
  ASSERT_TRUE(eventually([&] {
    listed = listed_mst_version();
    return listed != "no box" && listed != "absent";
  }, 15s)) << listed;
  EXPECT_EQ(listed, "");
  EXPECT_EQ(count_log("Unexpected MST version [0x12], will default to 0.0.0"), 1);
}

TEST_F(vortel_firmware, a_failed_update_takes_the_item_out_of_its_box_and_the_replayed_arrival_brings_it_back_with_its_chips) {
  plug_dock();
  ASSERT_TRUE(eventually([&] { return configurations_made() == 1; }, 15s));
  auto& worker = *manager->find_thread(dock.native_id);
  // Without an update subsystem to run it, the update fails at once.
  enter_fwu_message update;
  update.device_id = dock.native_id;
  bool called = false;
  update.on_done = [&](bool) { called = true; };
  ASSERT_TRUE(worker.enter_fwu(update));
  // The arrival the thread held is replayed: the dock is accepted again, with its chips, and
  // describes itself to a new controller as before.
  ASSERT_TRUE(eventually([&] { return configurations_made() == 2; }, 15s));
  ASSERT_TRUE(hvx::worker_testing::drained(worker));
  EXPECT_EQ(count_log("vortel enter FWU mode [" + dock.native_id + "]"), 1);
  EXPECT_EQ(count_log("vortel exit FWU mode [" + dock.native_id + "]"), 1);
  EXPECT_FALSE(called) << "the device ends the update through its worker, not through the request's completion";
  EXPECT_EQ(count_log("adding vpp item [" + dock.native_id + "] to a box"), 2) << "the item left its box and came back";
  EXPECT_EQ(count_log("aux chip arrival [2B9A] [5411]"), 2);
  EXPECT_EQ(components(1), components(0));
  pd::Device device;
  EXPECT_TRUE(packager.describe(dock.native_id, kinds::vortel_dock, device));
}

TEST_F(vortel_firmware, bluetooth_headsets_are_named_by_their_address_in_upper_case) {
  auto& vortel = dynamic_cast<vortelpp_manager&>(*manager);
  for (const auto& [key, address] : {std::pair{"Tarsk", "00-1b-66-b0-00-01"}, {"Calvrin", "00-1b-66-b0-00-02"}}) {
    const auto row = emu::bluetooth_row(catalog, key);
    manager->on_bt_arrival(row.kind, hvx::vortel_testing::bt_detection(row, address, 0, true));
    vortel.on_audio_arrival({std::string(key) + "-mic", address, 1});
    vortel.on_audio_arrival({std::string(key) + "-speaker", address, 2});
    const auto made = configurations_made();
    ASSERT_TRUE(eventually([&] { return configurations_made() == made + 1; }, 15s)) << key;
  }
  // Update method 1: the address itself; method 3 on Bluetooth: the DFU feature's prefix before it.
  EXPECT_EQ(components(0), (std::vector<component_seen>{{"headsetOta", "00:1B:66:B0:00:01", "1.2.10"}}));
  EXPECT_EQ(components(1), (std::vector<component_seen>{{"headsetOta", "010A_00:1B:66:B0:00:02", "1.2.10"}}));
}

}  // namespace
}  // namespace hvx::devices
