// The lighting effects of a Vexo light with RGB effects (0x8071) and per-key lighting
// (0x8081): the device's clusters with the effects each offers and its per-key zones, read
// at start; software control of the lighting and the power mode; the user's chosen effect,
// kept in "rgb_effects_settings" and written at start, at power-on and on SET; the effects the
// device supports with their current parameters; and the factory default. Its live side
// (rgb_effects_events.cpp): the reports it asks the device for, the device's effect-sync
// timing, cluster changes made on the device, other hosts' changes to software control and
// the power mode, the heartbeat and sync routes, and the sync tracker's callbacks that keep a
// group of lights on one effect and in phase.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vexo/protocol/per_key_lighting_feature.h"
#include "agent/devices/vexo/protocol/rgb_effects_feature.h"
#include "agent/devices/vexo/responders/sync_tracker.h"
#include "agent/devices/vexo/responders/vexo_responder.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace rgb_effects_paths {
inline constexpr const char* effects = "/devices/%s/rgb_effects";
inline constexpr const char* sync = "/devices/%s/rgb_effects_sync";
inline constexpr const char* heartbeat = "/devices/%s/rgb_effects_heartbeat";
inline constexpr const char* control_info = "/devices/%s/rgb_effects/control_info";
inline constexpr const char* setting = "rgb_effects_settings";
}  // namespace rgb_effects_paths

// The fixed colour (0, 200, 255): the conversion of a new fixed-effect record.
hvx::protocol::devices::RgbEffect default_rgb_effect();
// False when a value of the message does not fit its field on the device (colours and the
// other byte fields above 255, a period above 65535).
bool fits_device(const hvx::protocol::devices::RgbEffect& effect);

struct rgb_effects_timing {
  std::chrono::milliseconds restore_period{200};  // re-asserting what another host changed
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class vexo_rgb_effects : public vexo_responder {
 public:
  vexo_rgb_effects(vexo::IHidDevice& device, device_key key, sync_tracker& tracker,
                   const hvx::router::protobuf_responder& parent, action_fifo& worker, rgb_effects_timing timing = {});
  ~vexo_rgb_effects() override;

  bool factory_reset();
  // Writes the stored effect again (after the light was switched on).
  void flush_persistent_settings();
  // The software gives up the device's notifications it asked for.
  void detach_notifications();

  bool apply(const hvx::protocol::devices::RgbEffect& effect);
  bool to_protocol_effect(const vexo::RgbEffect& record, hvx::protocol::devices::RgbEffect& out) const;

 private:
  request_status on_rgb_effects(request_ptr request);
  request_status on_control_info(request_ptr request);
  request_status on_heartbeat(request_ptr request);
  request_status on_sync(request_ptr request);

  bool find_rgb_zones_info();
  bool find_primary_cluster_info();
  bool set_rgb_effect(const hvx::protocol::devices::RgbEffect& effect);
  bool set_rgb_zones(const hvx::protocol::devices::RgbEffect::FreeStyle& free_style);
  bool set_sw_control(bool sync, bool activity);
  bool effective_sync() const { return sync_notifications_ || heartbeat_notifications_; }
  // Changes one of the two flags; when the effective reporting changed, the device is told.
  // False only when the device was asked and failed.
  bool change_flag(bool& flag, bool value);

  void on_effect_sync(const vexo::EffectSyncChangeData& data);
  void on_cluster_change(const vexo::RgbClusterChangeData& data);
  bool restore_sw_control(int attempt);
  bool restore_rgb_power_mode(int attempt);
  void apply_sync(const sync_tracker::sync_list& list, bool sync);
  void apply_timepoint(std::int64_t own_start, std::int64_t leader_start, std::int64_t period_ms);
  void apply_effect(const hvx::protocol::devices::RgbEffect& effect);
  std::int64_t now_ns() const;

  const device_key key_;
  std::shared_ptr<vexo::Feature8071RGBEffects> effects_;
  std::shared_ptr<vexo::Feature8081PerKeyLighting> per_key_;
  const rgb_effects_timing timing_;
  std::unique_ptr<action_repeater> sw_control_repeater_;
  std::unique_ptr<action_repeater> power_mode_repeater_;
  bool sync_notifications_ = false;
  bool heartbeat_notifications_ = false;
  bool activity_notifications_ = false;
  std::uint8_t active_cluster_ = 0;
  std::map<std::uint8_t, vexo::RgbClusterInfo> cluster_table_;
  std::vector<vexo::PerKeyColor> zone_table_;
  sync_tracker& tracker_;
  bool registered_ = false;
  sync_tracker::sync_list sync_list_;
  // Steady-clock nanoseconds at which the device's current effect cycle started; 0: none.
  // The reading thread exchanges it, the worker resets it, other devices' workers read it.
  std::atomic<std::int64_t> cycle_start_{0};
};

}  // namespace hvx::devices
