// The agent's object for one Vortel headset, dock or earbud, whatever transport connects it. Its
// worker builds it, hands it every message and destroys it; everything here runs on that one
// thread (feature callbacks and timers only post tasks to it). Between arrival and removal it
// owns the protocol device, the features found on it, the feature endpoints, the audio and
// equaliser components, the firmware controller and the dock's auxiliary chips; it reports the
// device to the packager, announces it once its audio devices are known and serves its routes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_services.h"
#include "agent/devices/vortel/vpp_feature_slots.h"
#include "agent/devices/vortel/vpp_messages.h"
#include "common/ipc/protobuf_responder.h"
#include "common/util/async_job.h"

namespace hvx::devices {

// The paths of a device's routes; "%s" is the route id.
namespace vortelpp_paths {
inline constexpr char state[] = "/internal/devices/%s/state";
inline constexpr char serial_number[] = "/internal/devices/%s/serial_number";
inline constexpr char factory_reset[] = "/devices/%s/factory_reset";
inline constexpr char sw_settings[] = "/devices/%s/vortelpp_sw_settings";
inline constexpr char name[] = "/devices/%s/name";
inline constexpr char name_maxlen[] = "/devices/%s/name/maxlen";
inline constexpr char do_not_disturb[] = "/devices/%s/misc/do_not_disturb";
inline constexpr char voice_notification[] = "/devices/%s/misc/voice_notification";
inline constexpr char rotate_to_mute[] = "/devices/%s/misc/rotate_to_mute";
inline constexpr char sleep_timer[] = "/devices/%s/sleep_timer";
inline constexpr char start_meeting_alert[] = "/devices/start_meeting_alert";
inline constexpr char stop_meeting_alert[] = "/devices/stop_meeting_alert";
inline constexpr char hdmi_mode[] = "/devices/%s/hdmi_mode";
inline constexpr char receiver_power[] = "/devices/%s/receiver_power";
inline constexpr char headset_pair_info[] = "/internal/devices/%s/headset_pair_info";
inline constexpr char dongle_connection_priority[] = "/devices/%s/dongle_connection_priority";
inline constexpr char touch_sensor[] = "/devices/%s/touch_sensor";
inline constexpr char onetouch_event[] = "/devices/onetouch_event";
}  // namespace vortelpp_paths

// The per-device setting of the software settings (the silent update keeps its own).
inline constexpr const char* vortel_sw_setting = "vortel_sw_setting";
// The text of a route whose feature the device lacks.
inline constexpr const char* component_not_initialized_text = "Component not initialized";
// The feature time-out of feature initialisation.
inline constexpr int feature_init_timeout = 5000;

class vortelpp_device : public vpp_item, public hvx::router::protobuf_responder, private vortelpp::BridgeObserver {
 public:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using status = hvx::router::request::status;

  vortelpp_device(const std::string& id, const vortelpp_services& services, action_fifo& fifo);
  ~vortelpp_device() override;

  void operator()(const vpp_arrival_message& m) override;
  void operator()(const vpp_bridge_arrival_message& m) override;
  void operator()(const dfu_arrival_message& m) override;
  void operator()(const removal_message& m) override;
  void operator()(const usb_auxiliary_chip& chip) override;
  void operator()(const aux_chip_removal_message& m) override;
  void operator()(const audio_arrival_message& m) override;
  void operator()(const audio_removal_message& m) override;
  void operator()(const request_message& m) override;
  void operator()(const primary_hub_message& m) override;
  void operator()(const task_message& m) override;
  void operator()(const enter_fwu_message& m) override;
  void operator()(const exit_fwu_message& m) override;

  std::string device_label() const;
  device_key key() const;
  // The box id, or the transport path of a secondary earbud.
  std::string route_id() const;
  std::string format_route(const char* path_template) const;
  hvx::packager::vortelpp_item_entry make_item_entry() const;
  // The nameplate with the capabilities cleared whose features the device lacks.
  vortelpp_nameplate effective_nameplate() const;
  void refresh_item();
  void teardown(bool announce_removal);
  std::string device_target() const;
  std::string firmware_target(bool companion) const;
  std::string prefixed_target(const std::string& prefix, bool bridged_allowed) const;
  bool find_audio_pair(audio_pair& pair) const;
  bool is_accepted_peripheral(std::uint16_t vid, std::uint16_t pid) const;

  // What the tests look at.
  bool boxed() const { return boxed_; }
  bool attached() const { return attached_; }
  bool audio_ready() const { return audio_ready_; }
  const std::string& box_id() const { return box_id_; }
  const vortelpp_nameplate& nameplate() const { return nameplate_; }
  const vpp_feature_slots& features() const { return features_; }
  const std::shared_ptr<vortelpp::IVppDevice>& protocol_device() const { return device_; }
  const std::vector<usb_auxiliary_chip>& auxiliary_chips() const { return aux_chips_; }
  const std::vector<std::pair<std::string, std::string>>& read_versions() const { return read_versions_; }
  const std::optional<std::uint8_t>& dfu_info() const { return dfu_info_; }
  const fw_controller* firmware_controller() const { return fw_controller_.get(); }
  // The EQ callbacks the equaliser component is given.
  bool read_eq(eq_config& config);
  bool write_eq(const eq_config& config);

 private:
  // Arrival and protocol device.
  void drop_current_device();
  void accept_unreliable_device(const vpp_arrival_message& m);
  void accept_normal_device(const vpp_arrival_message& m);
  void start_arrival(std::function<bool(int)> attempt, std::function<void()> completion, const device_topology& topology,
                     const std::string& location);
  // Initialises the protocol device made by an arrival's attempt over the transport: false, to
  // be tried again, only when a thread was refused for it meanwhile (a start of its own, or of
  // the reader it reads through); init_device then takes up its outcome.
  bool start_device(const hardware_device::IHardwareDevice& transport);
  void close_device();
  // Validates the device opened over `transport` (none for the bootloader) and accepts it; a check
  // that failed for want of a thread, its own or its transport's reader's, is not counted.
  void init_device(std::uint16_t vid, std::uint16_t pid, bool bridged, bool catalog_flag, bool controller_flag,
                   std::shared_ptr<const hardware_device::IHardwareDevice> transport);
  void initFeatures();
  template <class T>
  void init_feature(std::shared_ptr<T>& slot);

  // Acceptance, item and audio.
  void accept_device(std::uint16_t vid, std::uint16_t pid, bool bridged, bool catalog_flag, bool controller_flag);
  bool identify(std::uint16_t vid, std::uint16_t pid, bool bridged, bool catalog_flag);
  // A secondary earbud's box once its primary's stands; empty when it never came.
  std::string box_behind_primary();
  void create_endpoints();
  void make_endpoint(vortel_endpoint_kind kind, bool condition, const vortel_endpoint_arguments& arguments);
  vortel_endpoint* endpoint(vortel_endpoint_kind kind) const;
  bool create_audio_component(const audio_pair& pair);
  void create_eq_component(const std::string& output_id);
  void audio_ready_step();
  void announce();
  void release_device();
  void destroy_endpoints();
  void release_features();

  // Firmware-update mode, auxiliary chips, firmware controller.
  void create_fw_controller();
  bool configure_component(fw_controller::component_entry& component);
  void configure_companion_chip(fw_controller::component_entry& component);
  bool configure_hub_component(const std::string& suffix, fw_controller::component_entry& component);
  void prepare_mst_config(fw_controller::component_entry& component);
  bool configure_dock_component(fw_controller::component_entry& component);
  void on_mst_version(const fw_controller::component_entry& component, const std::string& version);

  // Routes and feature events.
  void register_routes();
  void unregister_routes();
  void attach_to_vpp_device();
  void detach_from_vpp_device();
  void set_user_defined_name(const std::string& name);
  status device_state_handler(request_ptr r);
  status serial_number_handler(request_ptr r);
  status factory_reset_handler(request_ptr r);
  status headset_pair_info_handler(request_ptr r);
  status sw_settings_handler(request_ptr r);
  status start_meeting_alert_handler(request_ptr r);
  status stop_meeting_alert_handler(request_ptr r);
  status name_handler(request_ptr r);
  status name_maxlen_handler(request_ptr r);
  status do_not_disturb_handler(request_ptr r);
  status voice_notification_handler(request_ptr r);
  status rotate_to_mute_handler(request_ptr r);
  status dongle_connection_priority_handler(request_ptr r);
  status touch_sensor_handler(request_ptr r);
  status sleep_timer_handler(request_ptr r);
  status hdmi_mode_handler(request_ptr r);
  status receiver_power_handler(request_ptr r);
  hvx::protocol::devices::SleepTimer sleep_timer_message(std::uint16_t first, std::optional<std::uint16_t> third) const;

  // Bridged peripherals.
  void onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                         std::shared_ptr<vortelpp::IVppDevice> device, std::uint16_t vid, std::uint16_t pid) override;
  void onPeripheralRemoved(std::shared_ptr<vortelpp::IVppDevice> device, std::uint16_t vid, std::uint16_t pid) override;

  const vortelpp_services& services_;
  vortel_eq_presets* presets_;
  std::shared_ptr<vortelpp::IVppDevice> device_;
  std::optional<bool> started_;  // whether start_device initialised `device_`, until init_device
  vpp_feature_slots features_;
  std::array<std::unique_ptr<vortel_endpoint>, 12> endpoints_;
  std::vector<device_detection::audio_info> audio_devices_;
  std::unique_ptr<vortel_audio_component> audio_component_;
  std::unique_ptr<vortel_equalizer_component> equalizer_component_;
  bool boxed_ = false;
  bool attached_ = false;
  bool audio_ready_ = false;
  bool controller_wanted_ = false;
  bridge_observer& bridges_;
  action_fifo& fifo_;
  fw_update_setup* fw_setup_;
  std::unique_ptr<action_repeater> arrival_repeater_;
  std::unique_ptr<hvx::util::async_job> delayed_arrival_;
  vortelpp_packager& packager_;
  vortelpp_nameplate nameplate_;
  std::string box_id_;
  std::string location_;
  std::string user_defined_name_;
  device_topology topology_;
  std::optional<std::uint8_t> dfu_info_;
  const vortelpp_catalog& catalog_;
  provisioning_status_provider_interface& provisioning_;
  std::unique_ptr<fw_controller> fw_controller_;
  std::vector<usb_auxiliary_chip> aux_chips_;
  std::vector<std::pair<std::string, std::string>> read_versions_;
  std::unique_ptr<vortel_version_query> version_query_;

  // What the bridge callbacks read on the bridge's thread.
  mutable std::mutex bridge_mutex_;
  std::string bridge_location_;
  product_kind bridge_kind_ = 0;
};

}  // namespace hvx::devices
