// A headset's everyday state: the battery's charge (0x0104), the sleep timers (0x0108) and the
// voice-prompt language (0x0109).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/devices/vortel/protocol/feature.h"

namespace vortelpp {

struct BatteryStatus {
  std::uint32_t detailedPercentage = 0;
  std::uint32_t userPercentage = 0;
  std::uint32_t chargingStatus = 0;
};

class Feature0104iBatterySOC final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0104;
  using Feature::Feature;

  bool getBatteryStatus(BatteryStatus& status);
  void subscribe(std::function<void(BatteryStatus)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<BatteryStatus> m_callback;
};

class Feature0108iAutoSleep final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0108;
  using Callback = std::function<void(std::uint16_t, std::optional<std::uint16_t>, std::optional<std::uint16_t>)>;
  using Feature::Feature;

  bool getSleepTimer(std::uint16_t& first, std::optional<std::uint16_t>& second, std::optional<std::uint16_t>& third);
  // False, and nothing sent, for a value the format in use cannot carry: above 255 in the
  // one-byte format, 15360 (60 × 256) or more in the extended one.
  bool setSleepTimer(std::uint16_t first, std::optional<std::uint16_t> second, std::optional<std::uint16_t> third);
  // The flag chooses the extended (value and multiplier) format of setSleepTimer.
  void subscribe(Callback callback, bool extendedFormat);
  void unsubscribe();
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  bool m_extended = false;
  std::mutex m_mutex;
  Callback m_callback;
};

class Feature0109iEarcon final : public Feature {
 public:
  static constexpr std::uint16_t feature_id = 0x0109;
  using Feature::Feature;

  bool setLanguage(std::uint8_t language) { return setByte(0, language); }
  bool getLanguage(std::uint8_t& language) { return getByte(1, language); }
  // The installed language ids, ascending.
  bool getSupportedLanguages(std::vector<std::uint8_t>& languages);
  void subscribe(std::function<void(std::uint8_t)> callback) { m_callback.subscribe(std::move(callback)); }
  void unsubscribe() { m_callback.unsubscribe(); }
  void onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) override;

 private:
  GuardedCallback<std::uint8_t> m_callback;
};

}  // namespace vortelpp
