// The Vexo manager and device endpoint over emulated devices: opening, the catalogue, twins,
// management, the device-level routes, teardown and the firmware controller's description.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "agent/actions/bundle_tracker.h"
#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/vexo/device/vexo_manager.h"
#include "agent/updates/fw_update_setup.h"
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "detection/native_id.hpp"
#include "hardware_device/hid_device.hpp"
#include "vexo_rig.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Message;
using hvx::protocol::Result;
using hvx::testing::eventually;
using hvx::vexo_testing::vexo_rig;
using namespace hvx::devices::emulation;
using json = nlohmann::json;

class vexo_devices : public vexo_rig {
 protected:
  void TearDown() override {
    if (manager_) {
      // Threads go first, as the device manager lets them go.
      auto threads = manager_->release_all_threads();
      threads.clear();
      manager_.reset();
    }
    packager_.reset();
    hvx::features::release();
    vexo_rig::TearDown();
  }
  void flags(const std::string& text) {
    hvx::features::release();
    hvx::features::create(text);
  }
  void make_manager(fw_controller_factory factory = nullptr) {
    catalog_ = std::make_unique<vexo_catalog>();
    packager_ = std::make_unique<hvx::packager::product_packager>(provider_);
    vexo_device_options options;
    options.open_retry = std::chrono::milliseconds(5);
    options.timings.validation_base = std::chrono::milliseconds(50);
    options.lights.retry = options.lights.settle = std::chrono::milliseconds(1);
    manager_ = std::make_unique<vexo_manager>(
        linker_, *packager_, *catalog_, provider_, hubs_, nullptr, std::move(factory), options,
        [this](product_kind kind, const device_detection::hid_info& info) {
          return std::make_shared<hardware_device::HIDDevice>(info, 62, hid_);
        });
  }
  int kind_of(const emulated_vexo& device) { return catalog_->find_hid_interface(record(device)); }
  void arrive(const emulated_vexo& device) {
    const auto info = record(device);
    manager_->on_hid_arrival(catalog_->find_hid_interface(info), info);
  }
  void leave(const emulated_vexo& device) {
    const auto info = record(device);
    manager_->on_hid_removal(catalog_->find_hid_interface(info), info);
  }
  std::optional<hvx::protocol::devices::Device> described(const std::string& id, int kind) {
    hvx::protocol::devices::Device device;
    if (!packager_->describe(id, kind, device)) return std::nullopt;
    return device;
  }
  bool announced(const std::string& id, int kind) {
    return eventually([&] { return described(id, kind).has_value(); });
  }
  bool has_route(const std::string& path) {
    for (const auto& route : linker_.routes()) {
      if (route.substr(route.find(' ') + 1) == path) return true;
    }
    return false;
  }
  // A keyboard with a light sensor, opened and announced; its id.
  std::string announced_keyboard() {
    flags("");
    const auto keyboard = light_keyboard();
    EXPECT_TRUE(start({keyboard}));
    make_manager();
    arrive(keyboard);
    const std::string id = "2B9A_B415_2305LK0007";
    EXPECT_TRUE(announced(id, 15));
    return id;
  }

  // The manager, with a firmware controller factory that keeps what each controller is
  // built from.
  std::shared_ptr<struct captured_configuration> capturing_manager();
  // The RGB light over USB and over Bluetooth LE, and the manager.
  bool start_twin_lights() {
    flags("");
    if (!start({usb, ble})) return false;
    make_manager();
    return true;
  }
  const emulated_vexo usb = rgb_light();
  const emulated_vexo ble = rgb_light_bluetooth();
  const std::string usb_id = "2B9A_C921_2306RL0042";
  const std::string ble_id = "2B9A_C922_2306RL0042";

  hvx::framework_testing::recording_provider provider_;
  hub_registry hubs_{[](const hub_registry::hub_info&) {}};
  hvx::vexo_testing::worker_linker linker_{[this](const std::string& id) {
    return manager_ ? manager_->find_thread(id) : nullptr;
  }};
  std::unique_ptr<vexo_catalog> catalog_;
  std::unique_ptr<hvx::packager::product_packager> packager_;
  std::unique_ptr<vexo_manager> manager_;
};

TEST_F(vexo_devices, AMouseAppearsWithItsRoutesAndCapabilities) {
  flags("");
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({mouse}));
  make_manager();
  EXPECT_EQ(kind_of(mouse), 13);
  broadcasts_.listen("/devices/arrival");
  arrive(mouse);
  const std::string id = "2B9A_B019_2304HM0001";
  ASSERT_TRUE(announced(id, 13));
  const auto device = *described(id, 13);
  EXPECT_EQ(device.display_name(), "Vexo Stervo Haptic Mouse");
  EXPECT_TRUE(device.capabilities().haptic_feedback());
  EXPECT_TRUE(device.capabilities().battery_status());
  EXPECT_FALSE(device.capabilities().silent_fw_transfer());
  EXPECT_FALSE(device.capabilities().device_rename());
  EXPECT_EQ(device.battery_level(), 55u);
  for (const std::string& path : {"/devices/" + id + "/common_settings", "/devices/" + id + "/initialization_state",
                                 "/internal/devices/" + id + "/state", "/internal/devices/" + id + "/serial_number",
                                 "/devices/" + id + "/factory_reset", "/internal/warning/" + id,
                                 "/battery_state/" + id, "/devices/" + id + "/hosts_info",
                                 "/devices/" + id + "/haptic/play"}) {
    EXPECT_TRUE(has_route(path)) << path;
  }
  EXPECT_FALSE(has_route("/devices/" + id + "/quorrel")) << "a mouse does not lead";
  EXPECT_EQ(payload_json(ask(Message::GET, "/internal/devices/" + id + "/serial_number", nullptr, true))["serialNumber"], "2304HM0001");
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/" + id + "/common_settings")), (json{
                {"@type", "type.googleapis.com/hvx.protocol.devices.CommonSettings"}, {"cadroManaged", true}}));
  EXPECT_TRUE(broadcasts_.wait_for("/devices/arrival"));

  leave(mouse);
  EXPECT_TRUE(eventually([&] { return !described(id, 13).has_value(); }));
  EXPECT_TRUE(eventually([&] { return !has_route("/battery_state/" + id); }));
  // The routes go before the thread has finished its removal; it is idle once it has.
  std::size_t released = 0;
  EXPECT_TRUE(eventually([&] {
    released += manager_->release_unused_threads().size();
    return released == 1;
  }));
  EXPECT_EQ(released, 1u);
}

TEST_F(vexo_devices, UnknownAndDisabledProductsAreRefused) {
  flags("device_enabled.stervo = false\n");
  auto stranger = haptic_mouse("stranger");
  stranger.product_id = 0xBEEF;
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({stranger, mouse}));
  make_manager();
  const auto info = record(stranger);
  manager_->on_hid_arrival(13, info);  // as if another catalogue had taken it for a mouse
  arrive(mouse);
  EXPECT_TRUE(eventually([&] { return count_log("unknown device [2B9A_BEEF_2304HM0001]") == 1; }));
  EXPECT_TRUE(eventually([&] { return count_log("skipping device [2B9A_B019_2304HM0001]") == 1; }));
  EXPECT_FALSE(described("2B9A_B019_2304HM0001", 13));
  EXPECT_TRUE(linker_.routes().empty());
}

TEST_F(vexo_devices, ALightOverBluetoothGivesWayToItsUsbTwin) {
  ASSERT_TRUE(start_twin_lights());
  // The Bluetooth connection serves while it is alone.
  arrive(ble);
  ASSERT_TRUE(announced(ble_id, 19));
  arrive(usb);
  ASSERT_TRUE(announced(usb_id, 19));
  EXPECT_TRUE(eventually([&] { return count_log("remove secondary device [" + ble_id + "]") == 1; }));
  EXPECT_TRUE(eventually([&] { return !described(ble_id, 19).has_value(); }));
  // A Bluetooth connection that comes while the USB one serves is skipped.
  leave(ble);
  ASSERT_TRUE(eventually([&] { return manager_->release_unused_threads().size() == 1; }));
  arrive(ble);
  EXPECT_TRUE(eventually([&] { return count_log("skip secondary device [" + ble_id + "]") == 1; }));
  EXPECT_FALSE(described(ble_id, 19));
  // The USB light has the streaming light, RGB brightness and RGB effects, and its name.
  for (const char* route : {"illumination", "rgb_brightness", "rgb_effects", "name"}) {
    EXPECT_TRUE(has_route("/devices/" + usb_id + "/" + route)) << route;
  }
}

TEST_F(vexo_devices, ATwinKeyHeldThroughAnUpdateIsLetGoWhenTheUpdateEnds) {
  ASSERT_TRUE(start_twin_lights());
  arrive(usb);
  ASSERT_TRUE(announced(usb_id, 19));
  auto* thread = manager_->find_thread(usb_id);
  ASSERT_NE(thread, nullptr);
  hvx::devices::enter_fwu_message update;
  update.device_id = usb_id;
  ASSERT_TRUE(thread->enter_fwu(update));
  // The update closed the light's connection; its key still holds the Bluetooth twin back.
  ASSERT_TRUE(eventually([&] { return !has_route("/devices/" + usb_id + "/name"); }));
  arrive(ble);
  EXPECT_TRUE(eventually([&] { return count_log("skip secondary device [" + ble_id + "]") == 1; }));
  leave(ble);

  // The light goes away during the update: nothing is replayed, and its key goes with the
  // update's end, so the Bluetooth connection serves when it comes again.
  leave(usb);
  thread->exit_fwu(true, true);
  // The light's thread has handled the end of the update once a task queued after it ran.
  std::promise<void> handled;
  thread->post_task([&] { handled.set_value(); }, nullptr);
  ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  arrive(ble);
  EXPECT_TRUE(announced(ble_id, 19));
  EXPECT_EQ(count_log("skip secondary device [" + ble_id + "]"), 1);
}

TEST_F(vexo_devices, UnmanagedDevicesKeepTheirDeviceRoutesAndBattery) {
  const std::string id = announced_keyboard();
  const auto keyboard = light_keyboard();
  ASSERT_TRUE(has_route("/devices/" + id + "/hosts_info"));
  EXPECT_TRUE(described(id, 15)->capabilities().light_measurement());

  hvx::protocol::devices::CommonSettings unmanage;
  unmanage.set_cadro_managed(false);
  ASSERT_EQ(ask(Message::SET, "/devices/" + id + "/common_settings", &unmanage).result().code(), Result::SUCCESS);
  EXPECT_EQ(ask(Message::GET, "/devices/" + id + "/hosts_info").result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(ask(Message::GET, "/devices/" + id + "/light_measurement").result().code(), Result::NO_SUCH_PATH);
  EXPECT_EQ(ask(Message::GET, "/battery_state/" + id).result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/" + id + "/common_settings"))["cadroManaged"], false);

  // The stored choice holds at the next opening.
  leave(keyboard);
  ASSERT_TRUE(eventually([&] { return !described(id, 15).has_value(); }));
  arrive(keyboard);
  ASSERT_TRUE(announced(id, 15));
  EXPECT_TRUE(eventually([&] { return count_log("manage device from the settings: disabled [" + id + "]") >= 2; }));
  EXPECT_FALSE(has_route("/devices/" + id + "/hosts_info"));
  EXPECT_TRUE(has_route("/battery_state/" + id));

  hvx::protocol::devices::CommonSettings persistence_only;
  persistence_only.set_persistence(hvx::protocol::devices::CommonSettings::MODEL);
  EXPECT_EQ(ask(Message::SET, "/devices/" + id + "/common_settings", &persistence_only).result().code(), Result::SUCCESS);
  unmanage.set_cadro_managed(true);
  ASSERT_EQ(ask(Message::SET, "/devices/" + id + "/common_settings", &unmanage).result().code(), Result::SUCCESS);
  EXPECT_TRUE(has_route("/devices/" + id + "/hosts_info"));
  EXPECT_TRUE(has_route("/devices/" + id + "/quorrel"));
}

// The installation tracker of the sibling mouse and keyboard application, told by the test.
class sibling_app : public hvx::bundle_tracker {
 public:
  explicit sibling_app(bool installed) : installed_(installed) {}
  bool subscribe(const void* owner, std::function<void(bool)> callback) override {
    std::lock_guard held(mutex_);
    callbacks_[owner] = std::move(callback);
    return installed_;
  }
  void unsubscribe_noexcept(const void* owner) noexcept override {
    std::lock_guard held(mutex_);
    callbacks_.erase(owner);
  }
  std::size_t subscribers() {
    std::lock_guard held(mutex_);
    return callbacks_.size();
  }
  void set_installed(bool installed) {
    std::lock_guard held(mutex_);
    installed_ = installed;
    for (const auto& [owner, callback] : callbacks_) callback(installed);
  }

 private:
  std::mutex mutex_;
  bool installed_;
  std::map<const void*, std::function<void(bool)>> callbacks_;
};

TEST_F(vexo_devices, TheSiblingApplicationTakesOverTheMouseWhileItIsInstalled) {
  flags("");
  sibling_app app(true);
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({mouse}));
  make_manager();
  arrive(mouse);
  const std::string id = "2B9A_B019_2304HM0001";
  ASSERT_TRUE(announced(id, 13));
  EXPECT_FALSE(has_route("/devices/" + id + "/hosts_info"));
  EXPECT_TRUE(has_route("/battery_state/" + id));
  // The user's choice is stored, but the application still holds the mouse.
  hvx::protocol::devices::CommonSettings managed;
  managed.set_cadro_managed(true);
  ASSERT_EQ(ask(Message::SET, "/devices/" + id + "/common_settings", &managed).result().code(), Result::SUCCESS);
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/" + id + "/common_settings"))["cadroManaged"], true);
  EXPECT_FALSE(has_route("/devices/" + id + "/hosts_info"));

  app.set_installed(false);
  EXPECT_TRUE(eventually([&] { return has_route("/devices/" + id + "/hosts_info"); }));
  app.set_installed(true);
  EXPECT_TRUE(eventually([&] { return !has_route("/devices/" + id + "/hosts_info"); }));
  EXPECT_TRUE(has_route("/battery_state/" + id));

  // The user's choice not to manage the mouse ends its interest in the application.
  EXPECT_EQ(app.subscribers(), 1u);
  managed.set_cadro_managed(false);
  ASSERT_EQ(ask(Message::SET, "/devices/" + id + "/common_settings", &managed).result().code(), Result::SUCCESS);
  EXPECT_EQ(app.subscribers(), 0u);
  EXPECT_FALSE(has_route("/devices/" + id + "/hosts_info"));
}

TEST_F(vexo_devices, APresenterWithoutSerialIsKeyedByItsUnitId) {
  flags("presenters_support_enabled = true\n");
  const auto presenter = serial_less_presenter();
  ASSERT_TRUE(start({presenter}));
  make_manager();
  const auto info = record(presenter);
  EXPECT_TRUE(info.serial_number.empty());
  arrive(presenter);
  const std::string id = vexo_manager::direct_id(info);
  EXPECT_EQ(id, info.native_id);
  ASSERT_TRUE(announced(id, 22));
  hvx::protocol::devices::InitializationState configured;
  configured.set_configured(true);
  ASSERT_EQ(ask(Message::SET, "/devices/" + id + "/initialization_state", &configured).result().code(), Result::SUCCESS);
  hvx::protocol::devices::InitializationState stored;
  EXPECT_TRUE(device_settings::get_message({22, "halvern", "0ABC1234"}, "initialization_state_settings", stored));
  EXPECT_TRUE(stored.configured());

  // A factory reset tells that the device is no longer configured, and forgets it.
  broadcasts_.listen("/devices/" + id + "/initialization_state");
  EXPECT_EQ(ask(Message::SET, "/devices/" + id + "/factory_reset").result().code(), Result::SUCCESS);
  const auto cleared = broadcasts_.wait_for("/devices/" + id + "/initialization_state");
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->value("configured", false));
  EXPECT_FALSE(device_settings::get_message({22, "halvern", "0ABC1234"}, "initialization_state_settings", stored));
  EXPECT_EQ(payload_json(ask(Message::GET, "/devices/" + id + "/initialization_state")).value("configured", false), false);
}

TEST(DeviceKeys, APresentersUnitIdFillsEightHexDigits) {
  vexo_nameplate presenter;
  presenter.kind = 22;
  presenter.codename = "halvern";
  struct c {
    std::uint32_t unit;
    const char* serial;
  };
  for (const auto& t : std::vector<c>{{0x0abc1234, "0ABC1234"}, {0x5, "00000005"}, {0xffffffff, "FFFFFFFF"}}) {
    EXPECT_EQ(vexo_device::key_of(presenter, "", t.unit).serial, t.serial);
  }
  EXPECT_EQ(vexo_device::key_of(presenter, "PR1", 5).serial, "PR1");
  vexo_nameplate mouse = presenter;
  mouse.kind = 13;
  EXPECT_EQ(vexo_device::key_of(mouse, "", 5).serial, "");
}

TEST_F(vexo_devices, WarningsAreListedWithTheDevice) {
  const std::string id = announced_keyboard();
  broadcasts_.listen("/devices/state_changed");
  hvx::protocol::devices::Warning warning;
  warning.set_type("low_battery");
  warning.set_active(true);
  hvx::router::broadcast("/internal/warning/" + id, warning);
  hvx::router::broadcast("/internal/warning/" + id, warning);
  EXPECT_TRUE(eventually([&] {
    const auto d = described(id, 15);
    return d && d->warnings_size() == 1 && d->warnings(0) == "low_battery";
  }));
  warning.set_active(false);
  hvx::router::broadcast("/internal/warning/" + id, warning);
  EXPECT_TRUE(eventually([&] { return described(id, 15)->warnings_size() == 0; }));
}

// A transport that never opens.
class dead_transport : public hardware_device::HardwareDevice {
 public:
  dead_transport() : HardwareDevice("dead") {}
  bool init() override {
    ++inits;
    return false;
  }
  void deinit() override {}
  hardware_device::DeviceBus bus() const override { return hardware_device::DeviceBus::USB; }
  std::uint16_t max_write_len() const override { return 62; }
  std::atomic<int> inits{0};

 protected:
  bool writeInternal(const std::vector<std::uint8_t>&) override { return false; }
  int read() override { return -1; }
};

TEST_F(vexo_devices, ADeviceThatNeverOpensIsTriedSixtyTimes) {
  flags("");
  ASSERT_TRUE(start({}));
  make_manager();
  auto transport = std::make_shared<dead_transport>();
  manager_ = std::make_unique<vexo_manager>(
      linker_, *packager_, *catalog_, provider_, hubs_, nullptr, nullptr,
      [] {
        vexo_device_options o;
        o.open_retry = std::chrono::milliseconds(1);
        return o;
      }(),
      [transport](product_kind, const device_detection::hid_info&) { return transport; });
  device_detection::hid_info info;
  info.vendor_id = vexo_vendor_id;
  info.product_id = 0xB019;
  info.serial_number = "DEAD";
  manager_->on_hid_arrival(13, info);
  EXPECT_TRUE(eventually([&] { return count_log("No more retries will be made") == 1; }));
  EXPECT_EQ(transport->inits, 60);
  EXPECT_EQ(count_log("failed to setup VEXO transport channel [2B9A_B019_DEAD]"), 60);
}

TEST_F(vexo_devices, TheManagerKeysDevicesAndIgnoresOtherKinds) {
  flags("");
  ASSERT_TRUE(start({}));
  make_manager();
  device_detection::hid_info info;
  info.vendor_id = vexo_vendor_id;
  info.product_id = 0xB019;
  info.native_id = "000a0b0c";
  EXPECT_EQ(vexo_manager::direct_id(info), "000a0b0c");
  info.serial_number = "S1";
  EXPECT_EQ(vexo_manager::direct_id(info), "2B9A_B019_S1");
  EXPECT_EQ(vexo_manager::linked_id("hid:recv/2:3"), "HID:RECV/2:3");
  for (int kind : {18, 21}) {
    manager_->on_hid_arrival(kind, info);
    manager_->on_hid_removal(kind, info);
  }
  EXPECT_EQ(manager_->find_thread("2B9A_B019_S1"), nullptr);
  manager_->on_hid_removal(13, info);
  EXPECT_EQ(count_log("attempt to remove an untracked vexo device [2B9A_B019_S1]"), 1);
  manager_->linked_vexo_device_removal("hid:recv/2:3");
  EXPECT_EQ(count_log("attempt to remove an untracked dongle linked wireless device [HID:RECV/2:3]"), 1);

  // Input devices over Bluetooth LE are reached over GATT, lights over their HID interface.
  info.is_ble = true;
  info.path = "5C0E3A2F-7D41-4B8E-A6C2-19F04D7E3B55";
  const auto gatt = vexo_manager::platform_transport(13, info);
  EXPECT_EQ(gatt->bus(), hardware_device::DeviceBus::BLUETOOTH);
  EXPECT_EQ(gatt->native_id(), "000a0b0c");
  EXPECT_EQ(vexo_manager::platform_transport(19, info)->bus(), hardware_device::DeviceBus::USB);
}

TEST_F(vexo_devices, DevicesBehindAReceiverAreKeyedByTheirPathAndCarryTheReceiversKind) {
  flags("");
  auto zintra_mouse = haptic_mouse("mouse");
  auto plexor_mouse = haptic_mouse("other");
  plexor_mouse.serial = "2304HM0002";
  plexor_mouse.ports = {4};
  auto behind = haptic_mouse("third");
  behind.serial = "2304HM0003";
  behind.ports = {6};
  ASSERT_TRUE(start({zintra_mouse, plexor_mouse, behind}));
  make_manager();
  struct c {
    const emulated_vexo& device;
    const char* path;
    std::uint8_t zintra;
    const char* id;
    hvx::protocol::devices::ConnectionType type;
  };
  for (const auto& t : std::vector<c>{{zintra_mouse, "hid:recv/2:1", 1, "HID:RECV/2:1", hvx::protocol::devices::ZINTRA},
                                      {plexor_mouse, "hid:recv/5:3", 0, "HID:RECV/5:3", hvx::protocol::devices::PLEXOR}}) {
    vexo_dongle_observer::linked_device_info linked;
    linked.path = t.path;
    linked.zintra = t.zintra;
    linked.transport = std::make_shared<hardware_device::HIDDevice>(record(t.device), 62, hid_);
    manager_->linked_vexo_device_arrival(linked);
    ASSERT_TRUE(announced(t.id, 13)) << t.id;
    EXPECT_EQ(described(t.id, 13)->connection_type(), t.type) << t.id;
    EXPECT_NE(manager_->find_thread(t.id), nullptr);
  }
  // A device of a receiver behind a dock hangs under the dock the receiver names, whatever the
  // primary docks are; outside the docks the receiver's id does not make it a child.
  vexo_dongle_observer::linked_device_info linked;
  linked.path = "hid:recv/7:0";
  linked.zintra = 1;
  linked.transport = std::make_shared<hardware_device::HIDDevice>(record(behind), 62, hid_);
  linked.parents = {{0x2B9A, 0x6601, "dock-hub-chip", "01.00"}};
  linked.parent_id = "2B9A_6620_DRK0001";
  manager_->linked_vexo_device_arrival(linked);
  ASSERT_TRUE(announced("HID:RECV/7:0", 13));
  EXPECT_EQ(described("HID:RECV/7:0", 13)->parent_device_id(), "2B9A_6620_DRK0001");
  EXPECT_TRUE(described("HID:RECV/7:0", 13)->is_drosk_child());
  EXPECT_EQ(described("HID:RECV/2:1", 13)->parent_device_id(), "");

  // The removal's path in another case reaches the same device.
  manager_->linked_vexo_device_removal("HID:Recv/2:1");
  EXPECT_TRUE(eventually([&] { return !described("HID:RECV/2:1", 13).has_value(); }));
  EXPECT_TRUE(described("HID:RECV/5:3", 13).has_value());
  EXPECT_EQ(count_log("attempt to remove an untracked dongle linked wireless device"), 0);
}

TEST_F(vexo_devices, DetachReleasesEachDeviceOnce) {
  flags("");
  const auto mouse = haptic_mouse();
  const auto light = rgb_light();
  ASSERT_TRUE(start({mouse, light}));
  make_manager();
  arrive(mouse);
  arrive(light);
  ASSERT_TRUE(announced("2B9A_B019_2304HM0001", 13));
  ASSERT_TRUE(announced("2B9A_C921_2306RL0042", 19));
  leave(light);
  auto futures = manager_->stop();
  ASSERT_EQ(futures.size(), 2u);
  EXPECT_TRUE(futures[0].valid());
  EXPECT_EQ(futures[0].wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(futures[1].valid()) << "the light has gone";
  EXPECT_TRUE(described("2B9A_B019_2304HM0001", 13)) << "detach releases nothing else";
}

struct captured_configuration {
  std::mutex mutex;
  std::vector<fw_controller::component_configuration> configurations;
  std::vector<bool> silent_updates;  // whether each controller was given a background transfer
};

class null_controller : public fw_controller {
 public:
  // Takes the background transfer over, as a controller does; it goes with the controller.
  explicit null_controller(std::unique_ptr<silent_fw_update> silent) : silent_(std::move(silent)) {}
  void request_manifest(bool, bool, bool) override {}
  void get_update_flags(bool& available, bool& critical, bool& in_progress) const override {
    available = true;
    critical = false;
    in_progress = false;
  }
  void on_component_arrival(const component_entry&) override {}
  void on_component_removal(const std::string&) override {}
  void set_device_address(const std::string&) override {}

 private:
  std::unique_ptr<silent_fw_update> silent_;
};

std::shared_ptr<captured_configuration> vexo_devices::capturing_manager() {
  auto captured = std::make_shared<captured_configuration>();
  make_manager([captured](fw_controller::arguments arguments) -> std::unique_ptr<fw_controller> {
    std::lock_guard held(captured->mutex);
    captured->configurations.push_back(arguments.configuration);
    captured->silent_updates.push_back(arguments.silent != nullptr);
    arguments.on_state_changed();  // the controller's flags changed: the item is updated
    return std::make_unique<null_controller>(std::move(arguments.silent));
  });
  return captured;
}

TEST_F(vexo_devices, TheFirmwareControllerIsToldTheDevicesComponents) {
  flags("stervo_dfu_enabled = true\n");
  const auto mouse = haptic_mouse();
  ASSERT_TRUE(start({mouse}));
  auto captured = capturing_manager();
  arrive(mouse);
  const std::string id = "2B9A_B019_2304HM0001";
  ASSERT_TRUE(announced(id, 13));
  std::unique_lock held(captured->mutex);
  ASSERT_EQ(captured->configurations.size(), 1u);
  const auto& c = captured->configurations[0];
  EXPECT_EQ(c.device_id, id);
  EXPECT_EQ(c.display_name, "stervo");
  EXPECT_EQ(c.product_kind, 13);
  EXPECT_EQ(c.update_mode, 10);
  EXPECT_EQ(c.serial_number, "2304HM0001");
  EXPECT_EQ(c.product, "Stervo Haptic Mouse");
  ASSERT_EQ(c.components.size(), 1u);
  EXPECT_EQ(c.components[0].executable, "VexoUpdater");
  EXPECT_EQ(c.components[0].version, c.version);
  held.unlock();
  EXPECT_TRUE(described(id, 13)->capabilities().silent_fw_transfer());
  EXPECT_TRUE(eventually([&] { return described(id, 13)->dfu_info().dfu_available(); }))
      << "the controller's flags reach the item";
  // The controller got the mouse's background transfer, for the entity that is not flagged.
  EXPECT_EQ(captured->silent_updates, std::vector<bool>{true});
  EXPECT_EQ(count_log("Using first entity for FWU [" + id + "]"), 0);
}

TEST_F(vexo_devices, WhenEveryMainEntityIsFlaggedTheTransferTakesTheFirst) {
  flags("stervo_dfu_enabled = true\n");
  auto mouse = haptic_mouse();
  for (auto& entity : mouse.vexo["info"]["entities"]) entity["flag"] = true;
  ASSERT_TRUE(start({mouse}));
  auto captured = capturing_manager();
  arrive(mouse);
  const std::string id = "2B9A_B019_2304HM0001";
  ASSERT_TRUE(announced(id, 13));
  EXPECT_EQ(count_log("Using first entity for FWU [" + id + "]"), 1);
  std::lock_guard held(captured->mutex);
  EXPECT_EQ(captured->silent_updates, std::vector<bool>{true});
}

TEST_F(vexo_devices, ALightWithoutTheTransferGivesItsControllerNone) {
  flags("");
  const auto light = rgb_light();
  ASSERT_TRUE(start({light}));
  auto captured = capturing_manager();
  arrive(light);
  ASSERT_TRUE(announced("2B9A_C921_2306RL0042", 19));
  std::lock_guard held(captured->mutex);
  EXPECT_EQ(captured->silent_updates, std::vector<bool>{false});
}

}  // namespace
}  // namespace hvx::devices
