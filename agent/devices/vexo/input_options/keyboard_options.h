// The options of a Vexo keyboard on its routes: the backlight, the function keys, the layout
// and the actions of its special keys, stored globally and per application profile, applied
// when the application comes to the front, and followed when the user changes them on the
// keyboard. Made by the device endpoint on the device's worker, where everything of it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/actions/actions_controller.h"
#include "agent/actions/registries/preferences.h"
#include "agent/core/provider_keeper.h"
#include "agent/devices/vexo/input_options/backlight_controller.h"
#include "agent/devices/vexo/input_options/fn_inversion_controller.h"
#include "agent/devices/vexo/input_options/keyboard_profile_settings.h"
#include "agent/devices/vexo/input_options/layout_controller.h"
#include "agent/devices/vexo/input_options/profile_follower.h"
#include "agent/devices/vexo/responders/vexo_responder.h"

namespace hvx::devices {

namespace keyboard_options_paths {
inline constexpr char control_info[] = "/devices/%s/keyboard_control_info";
inline constexpr char options[] = "/devices/%s/keyboard_options";
inline constexpr char system_preferences[] = "/devices/%s/system_preferences_control";
inline constexpr char profiles[] = "/devices/%s/profiles";
}  // namespace keyboard_options_paths

class vexo_keyboard_options : public vexo_responder {
 public:
  vexo_keyboard_options(std::shared_ptr<vexo::IHidDevice> device, device_key key,
                        const hvx::router::protobuf_responder& parent, action_fifo& worker);
  ~vexo_keyboard_options() override;

  void detach_notifications();
  bool factory_reset();

 private:
  request_status keyboard_control_info_handle(request_ptr request);
  request_status keyboard_options_handle(request_ptr request);
  request_status system_preferences_control_handle(request_ptr request);
  request_status profiles_handle(request_ptr request);

  bool read_device_settings(keyboard_settings& record);
  bool apply_settings(keyboard_settings& record);
  void switch_profile(bool flush);
  void update_provider_state();
  void broadcast(const keyboard_settings& record);
  void store_in_current_profile(const keyboard_settings& record, const char* what);

  void backlight_level_change_event(std::uint8_t level);
  void backlight_low_battery_change_event(bool on);
  void function_keys_change_event(bool on);
  void foreground_app_change(const hvx::util::platform::application& app);
  void authorization_granted(bool granted);

  const device_key key_;
  std::unique_ptr<actions_controller> actions_;
  std::unique_ptr<layout_controller> layout_;
  std::unique_ptr<backlight_controller> backlight_;
  std::unique_ptr<fn_inversion_controller> fn_inversion_;
  std::string current_profile_;
  keyboard_profile_settings profile_settings_;
  provider_keeper provider_;
  profile_follower follower_;
  system_preferences preferences_;
  keyboard_settings selected_;  // the record a profile switch applies
  bool watching_ = false;
};

}  // namespace hvx::devices
