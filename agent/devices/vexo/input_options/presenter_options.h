// The options of a Vexo presenter remote on its routes: vibration, alerts, keep-alive, laser,
// pointer speed, the buttons' actions and the presentation timer, stored globally and per
// application profile and applied when the application comes to the front. It follows the
// presentation state: a running timer's alerts vibrate the remote, and keep-alive is on only
// while a presentation runs. Made by the device endpoint on the device's worker, where
// everything of it runs; the foreground watcher and the timer only hand over and post.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/actions/actions_controller.h"
#include "agent/actions/registries/presentation_timer.h"
#include "agent/core/provider_keeper.h"
#include "agent/devices/vexo/input_options/pointer_controller.h"
#include "agent/devices/vexo/input_options/presenter_controller.h"
#include "agent/devices/vexo/input_options/presenter_profile_settings.h"
#include "agent/devices/vexo/input_options/profile_follower.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "proto/hvx/protocol/glarion.pb.h"

namespace hvx::devices {

namespace presenter_options_paths {
inline constexpr char control_info[] = "/devices/%s/presenter/control_info";
inline constexpr char options[] = "/devices/%s/presenter/options";
inline constexpr char vibrate[] = "/devices/%s/presenter/vibrate";
inline constexpr char profiles[] = "/devices/%s/profiles";
inline constexpr char presentation_status[] = "/glarion/set_presentation_status";
inline constexpr char change_effect[] = "/internal/glarion/change_effect";
}  // namespace presenter_options_paths

class vexo_presenter_options : public vexo_responder {
 public:
  static constexpr std::uint16_t highlight_control = 216;
  static constexpr std::uint16_t change_effect_control = 223;

  vexo_presenter_options(std::shared_ptr<vexo::IHidDevice> device, device_key key,
                         const hvx::router::protobuf_responder& parent, action_fifo& worker);
  ~vexo_presenter_options() override;

  void detach();
  bool factory_reset();

  // The actions controller's report of a highlight effect chosen on the remote (on the
  // worker): the change-effect control with no effect moves to the next selected effect.
  void on_glarion_effect_changed(std::uint16_t control, common_options::glarion_effect effect);

  // The action a control has when nothing else is assigned to it.
  static common_options::action_state default_action_state(std::uint16_t control);

 private:
  request_status on_control_info_request(request_ptr request);
  request_status on_options_request(request_ptr request);
  request_status on_vibrate_request(request_ptr request);
  request_status on_profiles_request(request_ptr request);
  request_status on_presentation_state(request_ptr request);

  bool read_settings(presenter_settings& out, bool keep_alive_from_device);
  bool apply_settings(presenter_settings& record);
  void switch_profile(bool flush);
  void broadcast_options(const presenter_settings& record);
  void on_foreground_application(const hvx::util::platform::application& app);
  void on_presentation_timer();
  void refresh_presentation_timer();
  bool keep_alive_activated_for_profile();
  void update_provider_state();
  common_options::glarion_effect next_glarion_effect();
  bool get_glarion_settings(hvx::protocol::graphics::GlarionParams& out);

  const device_key key_;
  std::unique_ptr<actions_controller> actions_;
  std::unique_ptr<pointer_controller> pointer_;
  std::unique_ptr<presenter_controller> presenter_;
  std::string profile_name_;
  presenter_profile_settings profile_settings_;
  provider_keeper provider_;
  profile_follower follower_;
  presenter_settings selected_;  // the record a profile switch applies
  std::unique_ptr<presentation_timer_instance> timer_;
  bool presentation_running_ = false;
  bool watching_ = false;
};

}  // namespace hvx::devices
