// The features every Vortel device offers: the root (feature ids to indexes, and the ping), the
// device information (hardware, firmware versions, serial number, factory reset) and the
// user-defined device name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/devices/vortel/protocol/feature.h"
#include "agent/devices/vortel/protocol/records.h"

namespace vortelpp {

class Feature0000iRoot final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0000;
  using Feature::Feature;

  bool getFeature(std::uint16_t featureId, FeatureInfo& info, int timeout);
  // The device echoes the ping byte; 0 when the request succeeded (the echo may then still be
  // missing from a short answer).
  CommandError getProtocolVersion(std::uint8_t ping, std::uint8_t& echoed, int timeout);
  void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
};

class Feature0100iDeviceInfo final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0100;
  using Feature::Feature;

  bool getHardwareInfo(HardwareInfo& info, int timeout);
  // Without a component index the device answers for its main firmware.
  bool getFirmwareVersion(std::optional<std::uint8_t> component, hardware_device::FirmwareVersion& version, int timeout);
  bool getSerialNumber(std::string& serial, int timeout);
  bool factoryReset(const std::string& serial, int timeout);
  void onEvent(std::uint8_t, std::vector<std::uint8_t>) override {}
};

class Feature0101iDeviceName final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0101;
  // The most a name's length byte can say.
  static constexpr int max_name_length = 255;
  using Feature::Feature;

  bool getName(std::string& name, std::uint8_t& maxLength);
  // False without sending anything for a name longer than max_name_length bytes.
  bool setName(const std::string& name);
  bool getMaxNameLength(int& value);
  void subscribe(std::function<void(const std::string&)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  // Function 0: the device's name changed.
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<const std::string&> m_callback;
};

// `length` bytes of a device's answer from `from` on as a text: names and other texts a device
// reports become valid UTF-8 (a byte of no well-formed sequence as U+FFFD) before any message
// carries them.
std::string device_text(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length);

// Keeps a serial number or branch text up to its first character that is not printable; false
// when it cut, with every byte of the original in `rawDump` ("0x41 0x0 ").
bool normalizeDeviceText(std::string& text, std::string& rawDump);

}  // namespace vortelpp
