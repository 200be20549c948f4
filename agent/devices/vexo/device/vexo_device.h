// The endpoint of one Vexo device (a mouse, keyboard, presenter or light over USB HID,
// Bluetooth LE or a receiver) on its worker thread: it opens the protocol on the transport,
// finds the product in the catalogue, decides whether the agent manages it, hands it to the
// product packager, registers its own routes and creates the responders that serve the
// device's features; removal, a new arrival, a firmware update and detach tear that down
// again in a fixed order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/actions/registries/twins_tracker.h"
#include "agent/actions/registries/veda_revava_resolver.h"
#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/framework/core/provisioning.h"
#include "agent/devices/vexo/device/vexo_catalog.h"
#include "agent/devices/vexo/device/vexo_device_view.h"
#include "agent/devices/vexo/protocol/identity_features.h"
#include "agent/devices/vexo/responders/light_timing.h"
#include "agent/devices/vexo/responders/rgb_effects.h"
#include "agent/devices/vexo/responders/silent_fw_update.h"
#include "agent/devices/vexo/vexo_messages.h"
#include "agent/updates/fw_controller.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::devices {

class vexo_battery_status;
class vexo_friendly_name;
class vexo_haptic_player;
class vexo_keyboard_options;
class vexo_mouse_options;
class vexo_presenter_options;
class vexo_light_measurement;
class vexo_rgb_brightness;
class vexo_streaming_light;
class vexo_veda_revava;
class watched_transport;

namespace vexo_device_paths {
inline constexpr const char* common_settings = "/devices/%s/common_settings";
inline constexpr const char* initialization_state = "/devices/%s/initialization_state";
inline constexpr const char* state = "/internal/devices/%s/state";
inline constexpr const char* serial_number = "/internal/devices/%s/serial_number";
inline constexpr const char* factory_reset = "/devices/%s/factory_reset";
inline constexpr const char* warning = "/internal/warning/%s";
inline constexpr const char* common_setting = "common_settings";
inline constexpr const char* initialization_setting = "initialization_state_settings";
}  // namespace vexo_device_paths

// The feature flags of the option responders, asked at every opening.
inline constexpr const char* keyboard_options_flag = "KeyboardOptions";
inline constexpr const char* mouse_options_flag = "MouseOptions";
inline constexpr const char* presenter_options_flag = "PresenterOptions";

// How a device opens and what its responders wait for; tests give shorter waits.
struct vexo_device_options {
  std::chrono::milliseconds open_retry{1000};
  int open_attempts = 60;
  vexo::HidDeviceTimings timings;
  light_timing lights;
  rgb_effects_timing rgb;
  std::shared_ptr<silent_update_clock> update_clock;  // none: the steady clock
};

// What every device of the family is built from besides its thread.
struct vexo_device_services {
  hvx::router::protobuf_linker& linker;
  vexo_packager& packager;
  const vexo_catalog& catalog;
  twins_tracker& twins;
  sync_tracker& rgb_sync;
  veda_revava_resolver& quorrel;
  provisioning_status_provider_interface& provider;
  fw_update_setup* fw_setup;
  fw_controller_factory make_fw_controller;  // empty: no firmware controller
  vexo_device_options options;
};

class vexo_device : public vexo_item, public hvx::router::protobuf_responder {
 public:
  vexo_device(std::string id, action_fifo& thread, const vexo_device_services& services);
  ~vexo_device() override;

  void operator()(const vexo_arrival_message& message) override;
  void operator()(const removal_message& message) override;
  void operator()(const request_message& message) override;
  void operator()(const hub_change_message& message) override;
  void operator()(const task_message& message) override;
  void operator()(const enter_fwu_message& message) override;
  void operator()(const exit_fwu_message& message) override;
  void operator()(const detach_message& message) override;

  // The settings key of the device: kind, codename, serial (a presenter without one: its
  // unit id in eight upper-case hexadecimal digits).
  static device_key key_of(const vexo_nameplate& row, const std::string& serial, std::uint32_t unit_id);

 private:
  bool open_transport(const vexo_arrival_message& message);
  // The transport and the protocol device's initialisation: false, to be tried again, only when
  // that failed for want of a thread.
  bool open_connection(const vexo_arrival_message& message);
  void close_connection();
  void finish_opening(std::uint16_t vendor_id, std::uint16_t product_id);
  // Whether the opening is to end now (logged): a removal, a detach or the stop waits, or the
  // connection ended.
  bool opening_ended();
  bool check_twins();
  void unregister_twin();
  void init_features();
  void init_feature_managers();
  void init_managed_feature_managers();
  void create_fw_controller();
  std::uint8_t fwu_entity();
  void flexor_plus_tracker_notification(bool installed);
  bool subscribe_bundle_tracker();
  void unsubscribe_bundle_tracker() noexcept;
  void set_managed(bool value);
  bool managed_from_settings();
  hvx::packager::vexo_item_entry make_item_entry();
  void update_item();
  void release_managed_responders();
  // The managed responders, the battery, the device information and the protocol device.
  void release_responders();
  void drop();
  device_key key() const;
  std::string log_label() const;

  // The device-level routes (vexo_device_routes.cpp).
  void register_routes();
  hvx::router::request::status on_common_settings(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status on_initialization_state(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status on_device_state(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status on_serial_number(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status on_factory_reset(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status on_warning(std::shared_ptr<hvx::router::request> request);

  const std::string id_;
  action_fifo& thread_;
  const vexo_device_services& services_;
  // The connection's transport, as the opening watches it, while `hid_` lives.
  std::shared_ptr<watched_transport> connection_;
  std::shared_ptr<vexo::IHidDevice> hid_;
  bool connected_ = false;  // `hid_` initialised
  std::unique_ptr<vexo_device_view> view_;
  std::shared_ptr<vexo::Feature0003FirmwareInfo> firmware_info_;
  std::unique_ptr<vexo_streaming_light> streaming_light_;
  std::unique_ptr<vexo_rgb_brightness> rgb_brightness_;
  std::unique_ptr<vexo_rgb_effects> rgb_effects_;
  std::unique_ptr<vexo_friendly_name> friendly_name_;
  std::unique_ptr<vexo_battery_status> battery_;
  std::unique_ptr<vexo_light_measurement> light_measurement_;
  std::unique_ptr<vexo_keyboard_options> keyboard_options_;
  std::unique_ptr<vexo_haptic_player> haptic_player_;
  std::unique_ptr<vexo_mouse_options> mouse_options_;
  std::unique_ptr<vexo_presenter_options> presenter_options_;
  std::unique_ptr<vexo_veda_revava> veda_revava_;
  bool in_packager_ = false;
  bool managed_ = true;
  vexo_nameplate nameplate_;
  device_topology topology_;
  std::vector<fw_controller::component_entry> receiver_components_;
  std::unique_ptr<fw_controller> fw_;
  std::unique_ptr<action_repeater> arrival_repeater_;
  std::set<std::string> warnings_;
  // The twin registration outlives the protocol device through a firmware update, so its
  // key and kind of connection are kept here to unregister it without one.
  std::optional<std::pair<std::string, bool>> twin_registration_;  // (key, primary)
  const char bundle_token_ = 0;
};

// Mice, keyboards, trackballs, touchpads and presenters: the kinds the sibling mouse and
// keyboard application takes over when it is installed.
bool sibling_app_kind(product_kind kind);

// The thread's item factory for a device of the family.
class vexo_thread;
std::function<std::unique_ptr<vexo_item>(vexo_thread&)> vexo_device_factory(const vexo_device_services& services);

}  // namespace hvx::devices
