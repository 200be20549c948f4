// The mouse options' handle on a Vexo mouse's haptic motor (feature 0x19B0): what it can do,
// its configuration (feedback, power saving, intensity and the meetings and button-actions
// contexts), its status (battery depleted), changes another host made, waveforms played for
// triggered actions, and the factory configuration. The feature object keeps the device's
// configuration; the controller keeps nothing of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/actions/triggers/action_trigger.h"
#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/vexo/protocol/haptic_feature.h"
#include "proto/hvx/protocol/haptic.pb.h"

namespace hvx::devices {

struct HapticSettings {
  std::optional<bool> feedback_enabled;
  std::optional<bool> power_saving;
  std::optional<std::uint8_t> intensity;  // 1 to 100
  std::optional<bool> enabled_for_meetings;
  std::optional<bool> enabled_for_button_actions;
  bool operator==(const HapticSettings&) const = default;
};

// The feature's contexts.
namespace haptic_context {
inline constexpr int general = 0;
inline constexpr int meetings = 1;
inline constexpr int button_actions = 2;
}  // namespace haptic_context

class haptic_controller {
 public:
  // Both callbacks run on the device's worker; the status one gets whether the battery is
  // depleted.
  using status_callback = std::function<void(bool)>;
  using config_callback = std::function<void(const HapticSettings&)>;

  haptic_controller(std::shared_ptr<vexo::Feature19B0Haptic> feature, std::string device_id, action_fifo& worker,
                    status_callback on_status_changed, config_callback on_config_changed);
  ~haptic_controller();
  haptic_controller(const haptic_controller&) = delete;
  haptic_controller& operator=(const haptic_controller&) = delete;

  // What the device supports (not what is on); null when the device does not answer.
  std::unique_ptr<hvx::protocol::haptic::HapticInfo> get_info();
  bool get_config(HapticSettings& out);
  void set_config(const HapticSettings& settings);
  bool reset(HapticSettings& out);
  bool get_status(vexo::HapticStatus& out);
  // From any thread: the waveform plays later on the worker, in the context the trigger
  // context stands for.
  void play(vexo::HapticWaveformId waveform, action_trigger_context context);

 private:
  std::shared_ptr<vexo::Feature19B0Haptic> feature_;
  const std::string device_id_;
  action_fifo& worker_;
  status_callback on_status_changed_;
  config_callback on_config_changed_;
};

// Null without the feature.
std::unique_ptr<haptic_controller> make_haptic_controller(vexo::IHidDevice& device, const std::string& device_id,
                                                          action_fifo& worker,
                                                          haptic_controller::status_callback on_status_changed,
                                                          haptic_controller::config_callback on_config_changed);

}  // namespace hvx::devices
