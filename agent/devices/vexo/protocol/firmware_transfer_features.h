// The features the silent firmware update drives: the resumable firmware transfer (0x00D1),
// which moves an image in blocks of 16-byte packets and whose every answer is the device's
// transfer status, and user activity monitoring (0x1701), which tells whether the user is
// idle so that the transfer runs while nobody uses the device.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

struct ResumableDfuStatus {
  std::uint8_t entity = 0;
  std::uint8_t status = 0;
  std::uint32_t value = 0;  // with codes 2 (block), 3 (milliseconds to wait) and 6 (packet)
};

// A status answer or event; false for a short answer or an unknown code (logged).
bool to_resumable_dfu_status(const std::vector<std::uint8_t>& answer, ResumableDfuStatus& status);

class Feature00D1ResumableDFU : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x00D1;
  static constexpr std::size_t max_identifier = 15;
  static constexpr std::size_t max_data = 16;
  using StatusCallback = std::function<void(const ResumableDfuStatus&)>;
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getCapabilities(bool& first, bool& second, bool& third, int timeout_ms);
  bool startDFU(std::uint8_t entity, const std::vector<std::uint8_t>& identifier, ResumableDfuStatus& status,
                int timeout_ms);
  bool getDFUStatus(std::uint8_t entity, ResumableDfuStatus& status, int timeout_ms);
  bool applyDFU(std::uint8_t entity, bool first, bool second, ResumableDfuStatus& status, int timeout_ms);
  bool transferDFUData(const std::vector<std::uint8_t>& data, ResumableDfuStatus& status, int timeout_ms);
  void subscribe(StatusCallback on_status, ExternalCallback on_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  StatusCallback m_on_status;
  ExternalCallback m_on_external_change;
};

class Feature1701UserActivityMonitoring : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x1701;
  using ActivityCallback = std::function<void(std::uint16_t)>;  // 0 active, else idle
  using ExternalCallback = std::function<void()>;
  using Feature::Feature;

  bool getCapabilities(bool& flag, std::uint16_t& value, int timeout_ms);
  bool setUserIdleThreshold(std::uint8_t enable, std::uint16_t threshold_s, std::uint16_t& applied, int timeout_ms);
  bool getUserActivityStatus(bool& monitoring_on, std::uint16_t& activity, int timeout_ms);
  void subscribe(ActivityCallback on_activity, ExternalCallback on_external_change);
  void unsubscribe();

  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;
  void onExternalResponse(std::uint8_t function) override;

 private:
  std::mutex m_mutex;
  ActivityCallback m_on_activity;
  ExternalCallback m_on_external_change;
};

}  // namespace vexo
