// A device's RGB lighting (0x8071): its clusters of LEDs, the effects each cluster offers and
// applying one with its parameters, the non-volatile lighting settings and the LED bin
// records, software control of the lighting with its notifications, effect synchronisation
// corrections, the power mode, and the device's effect, activity and cluster events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"
#include "agent/devices/vexo/protocol/rgb_records.h"

namespace vexo {

struct RgbEffectsDeviceInfo {
  std::array<bool, 6> deviceFlags{};  // bits 0, 2, 3, 4, 5 and 6 of byte 6
  std::uint8_t deviceValue = 0;
  std::vector<std::uint16_t> nvCapabilities;  // the ids the device offers
};

struct RgbClusterInfo {
  std::uint8_t clusterIndex = 0;
  std::uint8_t byte1 = 0;
  bool byte6Set = false;
  bool byte7Set = false;
  std::map<std::uint8_t, std::unique_ptr<RgbEffect>> effects;  // by effect index
  std::uint8_t byte3 = 0;
  std::uint8_t byte5 = 0;
};

struct EffectSyncChangeData {
  std::uint8_t byte0 = 0;
  std::uint16_t elapsed = 0;  // milliseconds since the running effect's reference point
};

struct RgbClusterChangeData {
  bool flag2 = false;
  std::uint8_t clusterIndex = 0;
  std::uint8_t effectIndex = 0;
  bool flag0 = false;
  bool flag1 = false;
  std::vector<std::uint8_t> params;  // the effect's 10 parameter bytes
};

struct RgbSwControl {
  bool first = false;
  bool second = false;
};

struct RgbSwNotifications {
  bool sync = false;
  bool activity = false;
  bool bit2 = false;
};

class Feature8071RGBEffects : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x8071;
  static constexpr std::size_t effect_params = 10;
  static constexpr std::size_t max_nv_params = 7;
  static constexpr std::size_t max_led_bin_params = 8;
  // The twelve callbacks, in the order subscribe takes them.
  struct Callbacks {
    std::function<void(const EffectSyncChangeData&)> effect_sync_change;
    std::function<void(bool)> user_activity_change;
    std::function<void(const RgbClusterChangeData&)> cluster_change;
    std::function<void()> external_cluster_effect;    // function 1
    std::function<void()> external_multi_led_pattern;  // function 2
    std::function<void()> external_sync_correction;   // function 6
    std::function<void()> external_nv_config;         // function 3
    std::function<void()> external_led_bin;           // function 4
    std::function<void()> external_sw_control;        // function 5
    std::function<void()> external_power_mode_config;  // function 7
    std::function<void()> external_power_mode;        // function 8
    std::function<void()> external_function9;         // function 9
  };
  using Feature::Feature;

  bool getDeviceInfo(std::uint8_t& byte1, std::uint8_t& cluster_count, RgbEffectsDeviceInfo& info, int timeout_ms);
  bool getRgbClusterInfo(std::uint8_t cluster, RgbClusterInfo& info, int timeout_ms);
  bool setRgbClusterEffect(std::uint8_t cluster, std::uint8_t effect_index, const RgbEffect& effect, bool first_flag,
                           bool second_flag, std::uint8_t value, int timeout_ms);
  bool setMultiLedRgbClusterPattern(std::uint8_t first, std::uint8_t second, int timeout_ms);
  bool getNvConfig(NvCapability& capability, int timeout_ms);
  bool setNvConfig(const NvCapability& capability, int timeout_ms);
  bool getRgbLedBinInfo(std::uint8_t cluster, LedBin& bin, int timeout_ms);
  bool setRgbLedBinInfo(std::uint8_t cluster, const LedBin& bin, int timeout_ms);
  bool getSwControl(RgbSwControl& control, RgbSwNotifications& notifications, int timeout_ms);
  bool setSwControl(const RgbSwControl& control, const RgbSwNotifications& notifications, int timeout_ms);
  // Function 9; its answer is not read.
  bool getSwControl(int timeout_ms);
  bool setEffectSyncCorrection(std::uint8_t cluster, std::int16_t correction, int timeout_ms);
  bool getRgbPowerModeConfig(std::array<std::uint16_t, 3>& values, int timeout_ms);
  bool setRgbPowerModeConfig(const std::array<std::uint16_t, 3>& values, int timeout_ms);
  bool getRgbPowerMode(std::uint8_t& mode, int timeout_ms);
  bool setRgbPowerMode(std::uint8_t mode, int timeout_ms);
  void subscribe(Callbacks callbacks);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  Callbacks m_callbacks;
};

}  // namespace vexo
