// The haptic feature.
#include "agent/devices/vexo/protocol/haptic_feature.h"

#include <mutex>

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_debug;
using hvx::util::log_debug_enabled;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

bool Feature19B0Haptic::GetCapabilities(HapticCapabilities& capabilities) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 8, error, timeout_ms)) {
    log_error("[VEXO][Feature19B0Haptic::GetCapabilities] sendRequest failed with error: %d, response size: %zu\n", error,
              reply.size());
    return false;
  }
  capabilities.powerSavingSupported = wire::bit(reply[1], 0);
  if (reply[2] == 0 || reply[2] == 1)
    capabilities.supportedLevels = reply[2];
  else
    log_warn("[VEXO][Feature19B0Haptic::GetCapabilities] Unknown supported levels: %d\n", reply[2]);
  capabilities.defaultIntensity = reply[3];
  capabilities.supportedWaveforms = wire::be32(reply, 4) & 0x7FFFFFFFu;
  return true;
}

HapticConfig Feature19B0Haptic::decodeConfig(const std::vector<std::uint8_t>& reply) {
  return {wire::bit(reply[0], 0), wire::bit(reply[0], 1), reply[1]};
}

bool Feature19B0Haptic::getConfig(HapticConfig& config) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature19B0Haptic::getConfig] sendRequest failed with error: %d, response size: %zu\n", error,
              reply.size());
    config = {};
    return false;
  }
  config = decodeConfig(reply);
  std::unique_lock held(m_lock);
  m_config = config;
  return true;
}

bool Feature19B0Haptic::setConfig(HapticConfig& config) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  const auto flags = static_cast<std::uint8_t>(wire::flag(config.feedbackEnabled, 0) | wire::flag(config.powerSaving, 1));
  if (!request(2, {flags, config.intensity}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature19B0Haptic::setConfig] sendRequest failed with error: %d, response size: %zu\n", error,
              reply.size());
    return false;
  }
  config = decodeConfig(reply);
  std::unique_lock held(m_lock);
  m_config = config;
  return true;
}

bool Feature19B0Haptic::updateConfig(std::optional<bool> feedback_enabled, std::optional<bool> power_saving,
                                     std::optional<std::uint8_t> intensity, bool& feedback_switched_on,
                                     bool& intensity_changed, bool& power_saving_switched_on) {
  if (!feedback_enabled && !power_saving && !intensity) return false;
  feedback_switched_on = false;
  intensity_changed = false;
  HapticConfig old;
  {
    std::shared_lock held(m_lock);
    old = m_config;
  }
  HapticConfig wanted = old;
  if (feedback_enabled) wanted.feedbackEnabled = *feedback_enabled;
  if (power_saving) wanted.powerSaving = *power_saving;
  if (intensity) {
    // Intensity 0 means feedback off; the intensity the user had stays.
    if (*intensity != 0) {
      wanted.intensity = *intensity;
      wanted.feedbackEnabled = true;
    } else {
      wanted.feedbackEnabled = false;
    }
  }
  if (wanted == old) return false;
  if (!setConfig(wanted)) return false;
  feedback_switched_on = feedback_enabled.has_value() && wanted.feedbackEnabled && !old.feedbackEnabled;
  intensity_changed = intensity.has_value() && wanted.intensity != old.intensity;
  power_saving_switched_on = power_saving.has_value() && wanted.powerSaving && !old.powerSaving;
  return true;
}

bool Feature19B0Haptic::getInfo(HapticStatus& status) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature19B0Haptic::getInfo] sendRequest failed with error: %d, response size: %zu\n", error,
              reply.size());
    return false;
  }
  const std::uint8_t received = reply[0];
  if (log_debug_enabled()) log_debug("[VEXO][Feature19B0Haptic::getInfo] haptic status = %d\n", received);
  {
    std::shared_lock held(m_lock);
    if (!m_config.feedbackEnabled && !m_config.powerSaving && m_config.intensity == 0) {
      log_error("[VEXO][Feature19B0Haptic::getInfo] config unknown, can't interpret the status %d\n", received);
      return false;
    }
    if (!m_config.feedbackEnabled || !m_config.powerSaving) {
      if (log_debug_enabled())
        log_debug("[VEXO][Feature19B0Haptic::getInfo] feedback OFF or power-saving off, can't interpret the status %d\n",
                  received);
      if (!m_status_valid) return false;
      status = m_status;
      return true;
    }
    if (received != 0 && received != 1) {
      log_error("[VEXO][Feature19B0Haptic::getInfo] Unrecognized haptic status: %d\n", received);
      return false;
    }
  }
  std::unique_lock held(m_lock);
  if (!m_status_valid || m_status != received) {
    m_status = received;
    m_status_valid = true;
  }
  status = received;
  return true;
}

bool Feature19B0Haptic::playWaveform(HapticWaveformId waveform) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, {waveform}, reply, 2, error, timeout_ms)) {
    if (error == battery_exhausted_error)
      log_warn("[VEXO][Feature19B0Haptic::playWaveform] Can't play, battery exhausted\n");
    else
      log_error("[VEXO][Feature19B0Haptic::playWaveform] failed with error: %d, response size: %zu\n", error, reply.size());
    return false;
  }
  if (reply[0] != waveform) {
    log_error("[VEXO][Feature19B0Haptic::playWaveform] Requested waveform id %d, but playing %d\n", waveform, reply[0]);
    return false;
  }
  if (reply[1] == 0) return true;
  if (reply[1] == 1) {
    if (log_debug_enabled())
      log_debug("[VEXO][Feature19B0Haptic::playWaveform] Device didn't play the waveform %d, another one is still played out\n",
                waveform);
  } else {
    log_error("[VEXO][Feature19B0Haptic::playWaveform] Device didn't play the waveform %d, status %d\n", waveform, reply[1]);
  }
  return false;
}

bool Feature19B0Haptic::canPlayInContext(int context) const {
  std::shared_lock held(m_lock);
  if (!m_config.feedbackEnabled) return false;
  if (m_status_valid && m_status == 1 && m_config.powerSaving) return false;
  if (context < 0 || context >= context_count) return false;
  return (m_contexts >> context) & 1;
}

bool Feature19B0Haptic::playWaveformInContext(HapticWaveformId waveform, int context) {
  if (!canPlayInContext(context)) return false;
  return playWaveform(waveform);
}

bool Feature19B0Haptic::isContextEnabled(int context) const {
  if (context < 0 || context >= context_count) return false;
  std::shared_lock held(m_lock);
  return (m_contexts >> context) & 1;
}

void Feature19B0Haptic::setContextEnabled(int context, bool on) {
  if (context < 0 || context >= context_count) return;
  std::unique_lock held(m_lock);
  if (on)
    m_contexts = static_cast<std::uint8_t>(m_contexts | (1u << context));
  else
    m_contexts = static_cast<std::uint8_t>(m_contexts & ~(1u << context));
}

void Feature19B0Haptic::subscribe(StatusCallback on_status, ExternalCallback on_config_external_change) {
  std::unique_lock held(m_lock);
  m_on_status = std::move(on_status);
  m_on_config_external_change = std::move(on_config_external_change);
}

void Feature19B0Haptic::unsubscribe() {
  std::unique_lock held(m_lock);
  m_on_status = nullptr;
  m_on_config_external_change = nullptr;
}

void Feature19B0Haptic::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  switch (function) {
    case 0: onHapticInfoEvent(payload); return;
    case 1:
      if (log_debug_enabled()) log_debug("[VEXO][Feature19B0Haptic::onEvent] WaveformInfo event ignored\n");
      return;
    default: log_info("[VEXO][Feature19B0Haptic::onEvent] Unknown event with id: %d\n", function);
  }
}

void Feature19B0Haptic::onHapticInfoEvent(const std::vector<std::uint8_t>& payload) {
  if (payload.empty()) {
    log_error("[VEXO][Feature19B0Haptic::onHapticInfoEvent] Payload error!\n");
    return;
  }
  const std::uint8_t received = payload[0];
  if (log_debug_enabled()) log_debug("[VEXO][Feature19B0Haptic::HapticInfoEvent] haptic status = %d\n", received);
  bool changed = false;
  {
    std::unique_lock held(m_lock);
    if (received == 0 || received == 1) {
      changed = !m_status_valid || m_status != received;
      m_status = received;
      m_status_valid = true;
    } else {
      log_error("[VEXO][Feature19B0Haptic::onHapticInfoEvent] Unknown haptic status: %d\n", received);
      m_status_valid = false;
    }
  }
  if (!changed) {
    if (log_debug_enabled()) log_debug("[VEXO][Feature19B0Haptic::HapticInfoEvent] status hasn't changed\n");
    return;
  }
  std::shared_lock held(m_lock);
  if (m_on_status) m_on_status(received);
  if (log_debug_enabled())
    log_debug("[VEXO][Feature19B0Haptic::HapticInfoEvent] new status %d has been calledback\n", received);
}

void Feature19B0Haptic::onExternalResponse(std::uint8_t function) {
  if (function > 6) {
    log_warn("[VEXO][Feature19B0Haptic::onExternalResponse] unknown function: %d\n", function);
    return;
  }
  if (function != 2) return;
  if (log_debug_enabled())
    log_debug("[VEXO][Feature19B0Haptic::onExternalResponse] function: %d, SetHapticConfig\n", function);
  std::shared_lock held(m_lock);
  if (m_on_config_external_change) m_on_config_external_change();
}

}  // namespace vexo
