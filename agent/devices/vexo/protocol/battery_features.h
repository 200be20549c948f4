// The battery features: the older level-and-status one (0x1000) and the unified one (0x1004)
// with state of charge, level flags and charging status. Both keep the connection's cached
// battery level current on every reading and every forwarded event.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

struct BatteryStatus {
  std::uint8_t level = 0;   // percent
  std::uint8_t level2 = 0;  // passed through
  std::uint8_t status = 0;
};

struct UnifiedBatteryStatus {
  std::uint8_t stateOfCharge = 0;  // percent
  bool levelFlag0 = false;
  bool levelFlag1 = false;
  bool levelFlag2 = false;
  bool levelFlag3 = false;
  std::uint8_t chargingStatus = 0;
  std::uint8_t status3 = 0;  // passed through
  bool fastCharging = false;
};

class Feature1000BatteryUnifiedLevelStatus : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1000;
  static constexpr int timeout_ms = 5000;
  using StatusCallback = std::function<void(BatteryStatus)>;
  using Feature::Feature;

  bool getBatteryLevelStatus(BatteryStatus& status);
  bool getBatteryCapability(std::uint8_t& count, bool& flag0, bool& flag1, bool& flag2);
  // Function 2 with the parameter byte 0; its answer is not read.
  bool function2();
  void subscribe(StatusCallback on_status);

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;

 private:
  std::mutex m_mutex;
  StatusCallback m_on_status;
};

class Feature1004UnifiedBattery : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1004;
  static constexpr int timeout_ms = 5000;
  using StatusCallback = std::function<void(UnifiedBatteryStatus)>;
  using Feature::Feature;

  bool getCapabilities(bool (&levels)[4], bool (&flags)[5]);
  bool getStatus(UnifiedBatteryStatus& status);
  void subscribe(StatusCallback on_status);

  // At least 4 bytes: state of charge, level flags, charging status, a fourth byte and an
  // optional fast-charging byte.
  static UnifiedBatteryStatus decode(const std::vector<std::uint8_t>& payload);

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;

 private:
  std::mutex m_mutex;
  StatusCallback m_on_status;
};

}  // namespace vexo
