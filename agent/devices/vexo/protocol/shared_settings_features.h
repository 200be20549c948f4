// Settings several programs share with the device: the user-given friendly name (0x0007, read
// and written in chunks) and the configuration cookie with its persistent cookies (0x0020).
// Writes by another program raise the external-change callback.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

class Feature0007DeviceFriendlyName : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x0007;
  static constexpr std::size_t chunk = 15;
  using Feature::Feature;

  bool getFriendlyNameLen(std::uint8_t& length, std::uint8_t& max_length, std::uint8_t& third, int timeout_ms);
  // Also stores the name in the connection.
  bool getFriendlyName(std::string& name, std::uint8_t& max_length, int timeout_ms);
  bool setFriendlyName(const std::string& name, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

class Feature0020ConfigChange : public Feature, public ExternalChangeCallback {
 public:
  static constexpr std::uint16_t featureId = 0x0020;
  static constexpr std::size_t max_cookie = 15;
  using Feature::Feature;

  bool getConfigurationCookie(std::uint16_t& cookie, int timeout_ms);
  bool setConfigurationCookie(std::uint16_t cookie, int timeout_ms);
  bool getPersistentCookie(std::uint8_t slot, std::vector<std::uint8_t>& cookie, int timeout_ms);
  bool setPersistentCookie(std::uint8_t slot, const std::vector<std::uint8_t>& cookie, int timeout_ms);

  void onExternalResponse(std::uint8_t function) override;
};

}  // namespace vexo
