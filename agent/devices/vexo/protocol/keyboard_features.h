// Keyboard-side features: Fn inversion per host channel (0x40A3), the platforms a keyboard's
// layouts are made for and the platform of each host (0x4531), and the ambient light sensor
// that answers a measurement request with an event (0x4303). Every request waits 5000 ms.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

// The host channel the device is connected to now.
inline constexpr std::uint8_t current_host_index = 0xFF;

struct FnInversionState {
  std::uint8_t hostIndex = 0;
  bool state = false;
  bool defaultState = false;
  bool auxFlag = false;
};

enum class PlatformKind : std::uint8_t {};      // 0 not recognised, 1 to 9
enum class PairingStatus : std::uint8_t {};     // 0 unknown, 1 and 2
enum class PlatformSource : std::uint8_t {};    // 0 unknown, 1 to 4; 3 a change made on the keyboard

struct MultiPlatformInfo {
  bool osDetection = false;
  bool setHostPlatform = false;
  std::uint8_t byte2 = 0;
  std::uint8_t descriptorCount = 0;
  std::uint8_t byte4 = 0;
  std::uint8_t currentHost = 0;
  std::uint8_t byte6 = 0;
};

struct PlatformDescriptor {
  std::uint8_t platformIndex = 0;
  std::uint8_t byte1 = 0;
  PlatformKind platform{};
  std::uint8_t byte4 = 0, byte5 = 0, byte6 = 0, byte7 = 0;
};

struct HostPlatform {
  PairingStatus pairing{};
  std::uint8_t platformIndex = 0;
  PlatformSource source{};
  std::uint8_t byte4 = 0, byte5 = 0;
};

struct PlatformStatus {
  std::uint8_t hostIndex = 0;
  std::uint8_t platformIndex = 0;
  PlatformSource source{};
};

class Feature40A3FnInversion : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x40A3;
  static constexpr int timeout_ms = 5000;
  using StateCallback = std::function<void(FnInversionState)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getGlobalFnInversion(std::uint8_t host, FnInversionState& state);
  bool getGlobalFnInversion(FnInversionState& state) { return getGlobalFnInversion(current_host_index, state); }
  bool setGlobalFnInversion(std::uint8_t host, std::uint8_t on, FnInversionState& state);
  bool setGlobalFnInversion(std::uint8_t on, FnInversionState& state) {
    return setGlobalFnInversion(current_host_index, on, state);
  }
  void subscribe(StateCallback on_state_change, ExternalCallback on_external_change);
  void unsubscribe();

  static FnInversionState decode(const std::vector<std::uint8_t>& bytes);

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  StateCallback m_on_state_change;
  ExternalCallback m_on_external_change;
};

class Feature4531MultiPlatform : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x4531;
  static constexpr int timeout_ms = 5000;
  using PlatformCallback = std::function<void(PlatformStatus)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getFeatureInfos(MultiPlatformInfo& info);
  bool getPlatformDescriptor(std::uint8_t descriptor, PlatformDescriptor& out);
  // Unless host is 0xFF the answer must name it.
  bool getHostPlatform(std::uint8_t host, HostPlatform& out);
  bool getHostPlatform(HostPlatform& out) { return getHostPlatform(current_host_index, out); }
  bool setHostPlatform(std::uint8_t host, std::uint8_t platform_index);
  bool setHostPlatform(std::uint8_t platform_index) { return setHostPlatform(current_host_index, platform_index); }
  void subscribe(PlatformCallback on_platform_change, ExternalCallback on_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  PlatformCallback m_on_platform_change;
  ExternalCallback m_on_external_change;
};

class Feature4303LuxReport : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x4303;
  static constexpr int timeout_ms = 5000;
  using LevelCallback = std::function<void(std::uint16_t)>;
  Feature4303LuxReport(IHidDevice& device, int index) : Feature(device, index) {}

  // The level arrives later as event 0.
  bool requestLightMeasurement();
  void subscribe(LevelCallback on_level);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;

 private:
  std::mutex m_mutex;
  LevelCallback m_on_level;
};

}  // namespace vexo
