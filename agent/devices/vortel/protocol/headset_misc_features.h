// Headset miscellany (0x0502: do-not-disturb, voice notifications, rotate-to-mute, factory reset
// and the older four-bit button customisation) and the receiver connection priority (0x0505).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

class Feature0502iHeadsetMisc final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0502;
  using Feature::Feature;

  bool getDoNotDisturb(std::uint8_t& mode) { return getByte(0, mode); }
  bool setDoNotDisturb(std::uint8_t mode) { return setByte(1, mode); }
  bool getVoiceNotification(std::uint8_t& value) { return getByte(2, value); }
  bool setVoiceNotification(std::uint8_t value) { return setByte(3, value); }
  bool factoryReset() { return actionSimple(4); }
  bool getRotateToMute(bool& on) { return getBool(5, on); }
  bool setRotateToMute(bool on) { return setBool(6, on); }
  // One packed value per button: action codes of single, long, double and triple press in its
  // bytes 0 to 3, from the least significant.
  bool getButtonGeneralSettings(std::vector<std::uint32_t>& buttons);
  // The allowed action codes of each press kind, ascending.
  bool getButtonCapability(std::uint8_t button, std::vector<std::uint8_t>& single, std::vector<std::uint8_t>& longPress,
                           std::vector<std::uint8_t>& doublePress, std::vector<std::uint8_t>& triplePress);
  bool setButtonCustomization(std::uint8_t button, std::uint32_t packed);
  bool resetButtonCustomization();
  bool getButtonCustomization(std::uint8_t button, std::uint32_t& packed);
  // Read-modify-write of one press kind of a button.
  bool setButtonCustomizationByte0(std::uint8_t button, std::uint8_t code) { return setPressKind(button, 0, code); }
  bool setButtonCustomizationByte1(std::uint8_t button, std::uint8_t code) { return setPressKind(button, 1, code); }
  bool setButtonCustomizationByte2(std::uint8_t button, std::uint8_t code) { return setPressKind(button, 2, code); }
  bool setButtonCustomizationByte3(std::uint8_t button, std::uint8_t code) { return setPressKind(button, 3, code); }
  void subscribe(std::function<void(std::uint8_t)> voiceNotification, std::function<void(std::uint8_t)> micBoom) {
    m_callbacks.subscribe(std::move(voiceNotification), std::move(micBoom));
  }
  void unsubscribe() { m_callbacks.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  bool setPressKind(std::uint8_t button, int kind, std::uint8_t code);

  // Voice notification and microphone boom.
  GuardedCallbacks<std::function<void(std::uint8_t)>, std::function<void(std::uint8_t)>> m_callbacks;
};

class Feature0505iHeadsetConnDonglePriority final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0505;
  using Feature::Feature;

  bool getPriority(std::uint8_t& priority) { return getByte(0, priority); }
  bool setPriority(std::uint8_t priority) { return setByte(1, priority); }
  void subscribe(std::function<void(std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t> m_callback;
};

}  // namespace vortelpp
