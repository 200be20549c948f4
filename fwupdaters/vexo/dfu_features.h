// The firmware-update features only the updater drives: DFU control 00C2 (an explicit switch
// into the bootloader) and 00C3 (a switch the user completes by power-cycling the device),
// the packet transfer 00D0 that a device in DFU mode leads packet by packet, and the
// resumable transfer 00D1 that moves an entity's blocks and applies them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/devices/vexo/protocol/feature.h"

namespace vexo {

// The three-byte text the devices' firmware requires before it acts on a start or set request
// of 00C2 and 00C3.
inline constexpr std::array<std::uint8_t, 3> dfu_marker{'D', 'F', 'U'};

// What the user must do to complete a switch through 00C3.
enum class ActionType : std::uint8_t { none = 0, power_cycle = 1, power_cycle_with_keys = 2, power_cycle_with_buttons = 3 };

class Feature00C2DFUControl : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x00C2;
  using Feature::Feature;

  // Bit 0 of reply byte 2: DFU mode is not available.
  bool getDFUStatus(bool& status, int timeout_ms);
  bool startDFU(bool enter, std::uint32_t value, int timeout_ms);
};

class Feature00C3DFUControl : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x00C3;
  using Feature::Feature;

  bool getDfuControl(bool& enabled, std::uint8_t& parameter, std::uint8_t& timeout_s, ActionType& action,
                     std::vector<std::uint8_t>& extra, int timeout_ms);
  bool setDfuControl(bool enable, std::uint8_t parameter, int timeout_ms);
};

// The status byte of a 00D0 reply or event, without bit 7.
using DfuStatus = std::uint8_t;

class Feature00D0DFU : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x00D0;
  static constexpr std::size_t max_data = 16;
  using StatusCallback = std::function<void(DfuStatus, std::uint32_t)>;
  using Feature::Feature;

  bool dfuStart(const std::vector<std::uint8_t>& data, DfuStatus& status, std::uint32_t& next_packet, int timeout_ms);
  // Function (packet + 1) mod 4.
  bool dfuSendPacket(std::uint32_t packet, const std::vector<std::uint8_t>& data, DfuStatus& status,
                     std::uint32_t& next_packet, int timeout_ms);
  bool restart(std::uint8_t value, int timeout_ms);
  void subscribe(StatusCallback callback);
  void unsubscribe();
  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;

 private:
  bool transfer(std::uint8_t function, const std::vector<std::uint8_t>& data, DfuStatus& status,
                std::uint32_t& next_packet, int timeout_ms);

  std::mutex m_mutex;
  StatusCallback m_callback;
};

struct ResumableDfuStatus {
  std::uint8_t entity = 0;
  std::uint32_t value = 0;  // block (code 2), milliseconds to wait (3), next packet (6); else 0
  std::uint8_t code = 0;
};

// A status payload: entity, code, then the code's value; false for a short payload or a code
// above 15 (logged).
bool to_resumable_dfu_status(const std::vector<std::uint8_t>& payload, ResumableDfuStatus& status);
// The code's name; "unknown error" for a number outside 0-15.
std::string dfu_status_name(int code);

class Feature00D1ResumableDFU : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x00D1;
  static constexpr std::size_t max_identifier = 15;
  static constexpr std::size_t max_data = 16;
  using StatusCallback = std::function<void(const ResumableDfuStatus&)>;
  using Feature::Feature;

  bool getCapabilities(bool& first, bool& second, bool& forcible, int timeout_ms);
  // The request's own failure code (the device's error report, or the connection's negative
  // codes) goes to `error` when the request itself failed.
  bool startDFU(std::uint8_t entity, const std::vector<std::uint8_t>& identifier, ResumableDfuStatus& status,
                int timeout_ms);
  bool getDFUStatus(std::uint8_t entity, ResumableDfuStatus& status, int timeout_ms);
  bool applyDFU(std::uint8_t entity, bool first, bool second, ResumableDfuStatus& status, CommandError& error,
                int timeout_ms);
  bool transferDFUData(const std::vector<std::uint8_t>& data, ResumableDfuStatus& status, int timeout_ms);
  void subscribe(StatusCallback callback);
  void unsubscribe();
  void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) override;

 private:
  // One status request: sent, answered, the entity checked (unless `any_entity`) and decoded.
  bool status_request(const char* name, std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                      std::uint8_t entity, bool any_entity, ResumableDfuStatus& status, CommandError& error,
                      int timeout_ms);

  std::mutex m_mutex;
  StatusCallback m_callback;
};

}  // namespace vexo
