// The controls of docks and headsets: a dock's HDMI mode and port power (0x010C), the ambient
// light (0x010D), the one-touch meeting button (0x010F), the touch sensor (0x0111) and a list
// of boolean device states (0x0116).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

// Ports 0 to 5; on the wire port k is bit k + 2 of one byte.
struct PortPower {
  bool port[6] = {false, false, false, false, false, false};
};

class Feature010CiUSBHubControl final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x010C;
  using Feature::Feature;

  // Only the dock's two modes, 0 and 1, are taken.
  bool getHDMIMode(std::uint8_t& mode);
  bool setHDMIMode(std::uint8_t mode) { return setByte(0, mode); }
  bool getPortPower(PortPower& power);
  bool setPortPower(PortPower power);
  void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
};

class Feature010DiAmbientLED final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x010D;
  using Feature::Feature;

  // A duration of 0 lasts for ever; the period is at least 2560.
  bool setLedAction(std::uint8_t action, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint32_t duration,
                    std::uint16_t period, std::uint8_t& status, bool flag);
  bool setMode(std::uint8_t mode) { return setByte(1, mode); }
  void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
};

class Feature010FiOneTouchJoin final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x010F;
  using Feature::Feature;

  bool getState(std::uint8_t& state);
  // The duration goes in whole seconds; anything from 1 to 999 ms counts as one.
  bool setMeetingAlert(std::uint8_t on, std::uint32_t durationMs);
  void subscribe(std::function<void(std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t> m_callback;
};

class Feature0111iTouchSensor final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0111;
  using Feature::Feature;

  bool getState(std::uint8_t& state) { return getByte(0, state); }
  bool setState(std::uint8_t state) { return setByte(1, state); }
  void subscribe(std::function<void(std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t> m_callback;
};

class Feature0116iDeviceBoolState final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0116;
  using Feature::Feature;

  // Appends the ids of the states, in the order their bits come.
  bool getInfo(std::vector<std::uint16_t>& ids);
  // State i is bit 7 - (i mod 8) of byte i div 8.
  bool getState(std::vector<std::uint8_t>& states);
  void subscribe(std::function<void(const std::vector<std::uint8_t>&)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<const std::vector<std::uint8_t>&> m_callback;
};

// The change event of a one-byte setting: with the callback's mutex held, an empty payload is
// logged with the text whether or not anyone listens; otherwise the callback gets byte 0.
void deliver_byte_event(GuardedCallback<std::uint8_t>& callback, const std::vector<std::uint8_t>& payload,
                        const char* malformed);

}  // namespace vortelpp
