// The options of a Vexo mouse on its routes: the pointer, the buttons' actions, the haptic
// motor and the wheels, stored globally and per application profile, applied when the
// application comes to the front, followed when the mouse or the system's mouse preferences
// change them. Made by the device endpoint on the device's worker, where everything of it
// runs; the foreground watcher and the preference watcher only hand over and post.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/actions/actions_controller.h"
#include "agent/actions/registries/preferences.h"
#include "agent/core/provider_keeper.h"
#include "agent/devices/vexo/device/vexo_catalog.h"
#include "agent/devices/vexo/input_options/mouse_profile_settings.h"
#include "agent/devices/vexo/input_options/pointer_controller.h"
#include "agent/devices/vexo/input_options/profile_follower.h"
#include "agent/devices/vexo/input_options/scroll_wheel_controller.h"
#include "agent/devices/vexo/input_options/thumb_wheel_controller.h"
#include "agent/devices/vexo/input_options/zodez_avovu_controller.h"
#include "agent/devices/vexo/responders/haptic_controller.h"
#include "agent/devices/vexo/responders/vexo_responder.h"

namespace hvx::devices {

namespace mouse_options_paths {
inline constexpr char control_info[] = "/devices/%s/mouse_control_info";
inline constexpr char options[] = "/devices/%s/mouse_options";
inline constexpr char profiles[] = "/devices/%s/profiles";
inline constexpr char system_preferences[] = "/devices/%s/system_preferences_control";
inline constexpr char monitor_scaling[] = "/internal/integration/monitor_scaling";
}  // namespace mouse_options_paths

class vexo_mouse_options : public vexo_responder {
 public:
  vexo_mouse_options(std::shared_ptr<vexo::IHidDevice> device, device_key key, const vexo_nameplate& nameplate,
                     const hvx::router::protobuf_responder& parent, action_fifo& worker);
  ~vexo_mouse_options() override;

  void detach_notifications();
  bool factory_reset();

 private:
  request_status mouse_control_info_handle(request_ptr request);
  request_status mouse_options_handle(request_ptr request);
  request_status profiles_handle(request_ptr request);
  request_status system_preferences_control_handle(request_ptr request);
  request_status monitor_scaling_handle(request_ptr request);

  bool read_device_settings(mouse_settings& record);
  bool apply_settings(mouse_settings& record);
  void switch_profile(bool flush);
  void update_provider_state();
  void adjust_natural_scrolling(hvx::protocol::devices::MouseOptions& message);
  void sync_horizontal_scrolling(hvx::protocol::devices::MouseOptions& message);
  void sync_thumb_wheel_action(hvx::protocol::devices::MouseOptions& message);
  void update_scroll_direction(bool natural);
  void apply_authorization_settings(bool granted);
  void broadcast_options(const mouse_settings& record, bool full);

  void haptic_status_event(bool battery_depleted);
  void haptic_config_event(const HapticSettings& settings);
  void pointer_dpi_range_event(std::uint16_t min, std::uint16_t max, std::uint16_t res, std::uint16_t def);
  void zodez_avovu_switch_event(zodez_avovu_controller::ratchet_mode mode, std::uint8_t sensitivity);
  void glarion_effect_change_event(std::uint16_t control, common_options::glarion_effect effect);
  void system_preferences_change_event(const SystemPreferencesMouse& preferences);
  void foreground_app_change(const hvx::util::platform::application& app);
  void authorization_granted(bool granted);

  const device_key key_;
  std::unique_ptr<haptic_controller> haptic_;
  std::unique_ptr<actions_controller> actions_;
  std::unique_ptr<pointer_controller> pointer_;
  std::unique_ptr<zodez_avovu_controller> veltrim_;
  std::unique_ptr<scroll_wheel_controller> scroll_wheel_;
  std::unique_ptr<thumb_wheel_controller> thumb_wheel_;
  bool natural_scrolling_ = false;
  std::string current_profile_;
  mouse_profile_settings profile_settings_;
  provider_keeper provider_;
  profile_follower follower_;
  mouse_preferences preferences_;
  bool preferences_subscribed_ = false;
  mouse_settings selected_;  // the record a profile switch applies
  bool watching_ = false;
};

}  // namespace hvx::devices
