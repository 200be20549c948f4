// The haptic controller.
#include "agent/devices/vexo/responders/haptic_controller.h"

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

namespace haptic = hvx::protocol::haptic;

namespace {
constexpr int four_levels = 1;
}  // namespace

std::unique_ptr<haptic_controller> make_haptic_controller(vexo::IHidDevice& device, const std::string& device_id,
                                                          action_fifo& worker,
                                                          haptic_controller::status_callback on_status_changed,
                                                          haptic_controller::config_callback on_config_changed) {
  auto feature = acquire_feature<vexo::Feature19B0Haptic>(device);
  if (!feature) return nullptr;
  hvx::util::log_info("[haptic_controller] Device has haptic feature [%s]\n", device_id.c_str());
  return std::make_unique<haptic_controller>(std::move(feature), device_id, worker, std::move(on_status_changed),
                                             std::move(on_config_changed));
}

haptic_controller::haptic_controller(std::shared_ptr<vexo::Feature19B0Haptic> feature, std::string device_id,
                                     action_fifo& worker, status_callback on_status_changed,
                                     config_callback on_config_changed)
    : feature_(std::move(feature)),
      device_id_(std::move(device_id)),
      worker_(worker),
      on_status_changed_(std::move(on_status_changed)),
      on_config_changed_(std::move(on_config_changed)) {
  feature_->subscribe(
      // The codec calls this on the reading thread with its lock held, while the owner's
      // callback reads the owner's profile state: it runs on the worker instead.
      [this](vexo::HapticStatus status) {
        worker_.post_task(
            [this, status] {
              if (on_status_changed_) on_status_changed_(status == 1);
            },
            this);
      },
      [this] {
        worker_.post_task(
            [this] {
              HapticSettings settings;
              if (!get_config(settings)) return;
              settings.enabled_for_meetings.reset();
              settings.enabled_for_button_actions.reset();
              if (on_config_changed_) on_config_changed_(settings);
            },
            this);
      });
}

haptic_controller::~haptic_controller() {
  feature_->unsubscribe();
  worker_.drop_tasks(this);
}

std::unique_ptr<haptic::HapticInfo> haptic_controller::get_info() {
  vexo::HapticCapabilities capabilities;
  if (!feature_->GetCapabilities(capabilities)) {
    hvx::util::log_error("[haptic_controller] Failed to get haptic capabilities for the device [%s]\n",
                         device_id_.c_str());
    return nullptr;
  }
  auto info = std::make_unique<haptic::HapticInfo>();
  info->set_feedback_enabled(true);
  info->set_power_saving(capabilities.powerSavingSupported);
  info->set_enabled_for_meetings(true);
  info->set_enabled_for_button_actions(true);
  auto* range = info->mutable_intensity_range();
  const bool stepped = capabilities.supportedLevels == four_levels;
  range->set_min(stepped ? 25 : 1);
  range->set_max(100);
  range->set_res(stepped ? 25 : 1);
  range->set_default_(capabilities.defaultIntensity);
  const auto* waveforms = haptic::HapticWaveform_descriptor();
  for (int i = 0; i < waveforms->value_count(); ++i) {
    const int value = waveforms->value(i)->number();
    if (value == haptic::NO_WAVEFORM ||
        (value >= 1 && value <= 31 && ((capabilities.supportedWaveforms >> (value - 1)) & 1u) != 0)) {
      info->add_supported_waveforms(static_cast<haptic::HapticWaveform>(value));
    }
  }
  return info;
}

bool haptic_controller::get_config(HapticSettings& out) {
  vexo::HapticConfig config;
  if (!feature_->getConfig(config)) {
    hvx::util::log_error("[haptic_controller] Failed to get haptic config from [%s]\n", device_id_.c_str());
    return false;
  }
  out.feedback_enabled = config.feedbackEnabled;
  out.power_saving = config.powerSaving;
  out.intensity = config.intensity;
  out.enabled_for_meetings = feature_->isContextEnabled(haptic_context::meetings);
  out.enabled_for_button_actions = feature_->isContextEnabled(haptic_context::button_actions);
  return true;
}

void haptic_controller::set_config(const HapticSettings& settings) {
  if (!settings.feedback_enabled && !settings.power_saving && !settings.intensity && !settings.enabled_for_meetings &&
      !settings.enabled_for_button_actions) {
    hvx::util::log_error("[haptic_controller] set_config was given empty settings, skipped\n");
    return;
  }
  bool feedback_on = false, intensity_changed = false, power_saving_on = false;
  const bool written = feature_->updateConfig(settings.feedback_enabled, settings.power_saving, settings.intensity,
                                              feedback_on, intensity_changed, power_saving_on);
  if (written && power_saving_on) {
    if (hvx::util::log_debug_enabled()) {
      hvx::util::log_debug("[haptic_controller::set_config] Power-saving mode activated, updating status\n");
    }
    vexo::HapticStatus status = 0;
    if (get_status(status) && on_status_changed_) on_status_changed_(status == 1);
  }
  if (settings.enabled_for_meetings) feature_->setContextEnabled(haptic_context::meetings, *settings.enabled_for_meetings);
  if (settings.enabled_for_button_actions) {
    feature_->setContextEnabled(haptic_context::button_actions, *settings.enabled_for_button_actions);
  }
}

bool haptic_controller::reset(HapticSettings& out) {
  vexo::HapticCapabilities capabilities;
  if (!feature_->GetCapabilities(capabilities)) {
    hvx::util::log_error("[haptic_controller] reset of [%s] failed\n", device_id_.c_str());
    return false;
  }
  vexo::HapticConfig config{true, capabilities.powerSavingSupported, capabilities.defaultIntensity};
  if (!feature_->setConfig(config)) {
    hvx::util::log_error("[haptic_controller::reset] Failed to set haptic config of [%s]\n", device_id_.c_str());
    return false;
  }
  out.feedback_enabled = config.feedbackEnabled;
  out.power_saving = config.powerSaving;
  out.intensity = config.intensity;
  feature_->setContextEnabled(haptic_context::meetings, true);
  feature_->setContextEnabled(haptic_context::button_actions, true);
  out.enabled_for_meetings = feature_->isContextEnabled(haptic_context::meetings);
  out.enabled_for_button_actions = feature_->isContextEnabled(haptic_context::button_actions);
  return true;
}

bool haptic_controller::get_status(vexo::HapticStatus& out) { return feature_->getInfo(out); }

void haptic_controller::play(vexo::HapticWaveformId waveform, action_trigger_context context) {
  const auto number = static_cast<std::int32_t>(context);
  if (number == 0) {
    hvx::util::log_error("Invalid context for playing haptic effect: %d\n", number);
    return;
  }
  const int haptic_context = number <= 4 ? haptic_context::button_actions : haptic_context::general;
  worker_.post_task([this, waveform, haptic_context] { feature_->playWaveformInContext(waveform, haptic_context); },
                    this);
}

}  // namespace hvx::devices
