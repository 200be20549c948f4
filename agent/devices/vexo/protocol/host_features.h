// Host switching (0x1814: host count, current host, switching, one cookie byte per host and
// the host-change event) and hosts information (0x1815: per host paired state, friendly name
// read in chunks, operating system and its version numbers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

class Feature1814ChangeHost : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1814;
  using HostChangeCallback = std::function<void(std::uint8_t before, std::uint8_t after)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getHostInfo(std::uint8_t& host_count, std::uint8_t& current_host, bool& flag, int timeout_ms);
  bool setCurrentHost(std::uint8_t host, int timeout_ms);
  // One cookie per host, in host order.
  bool getCookies(std::vector<std::uint8_t>& cookies, int timeout_ms);
  bool setCookie(std::uint8_t host, std::uint8_t cookie, int timeout_ms);
  // The flag tells that the device sends host-change events.
  bool getCapabilities(bool& flag, int timeout_ms);
  void subscribe(HostChangeCallback on_host_change, ExternalCallback on_external_change);

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  HostChangeCallback m_on_host_change;
  ExternalCallback m_on_external_change;
};

class Feature1815HostsInfo : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1815;
  // Bits 0 to 4 of byte 0, then bits 0 to 3 of byte 1; [0] names, [4] operating system.
  using Capabilities = std::array<bool, 9>;
  using Feature::Feature;

  bool getFeatureInfo(std::uint8_t& current_host, std::uint8_t& host_count, Capabilities& capabilities, int timeout_ms);
  bool getHostInfo(std::uint8_t host, bool& paired, std::uint8_t& byte2, std::uint8_t& byte3, std::uint8_t& name_length,
                   std::uint8_t& byte5, int timeout_ms);
  // Empty for a host that is not paired.
  bool getHostFriendlyName(std::uint8_t host, std::string& name, int timeout_ms);
  bool getHostOsVersion(std::uint8_t host, std::uint8_t& os_type, std::uint8_t& os_version, std::uint16_t& os_revision,
                        std::uint16_t& os_build, int timeout_ms);
};

}  // namespace vexo
