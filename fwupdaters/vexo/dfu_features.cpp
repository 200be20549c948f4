// The updater's DFU features.
#include "fwupdaters/vexo/dfu_features.h"

#include "agent/devices/vexo/protocol/log.h"
#include "agent/devices/vexo/protocol/wire.h"

namespace vexo {

using plog::log_error;
using plog::log_warn;

namespace {

std::vector<std::uint8_t> marked_request(bool flag, std::uint8_t value) {
  return {static_cast<std::uint8_t>(flag ? 1 : 0), value, 0x00, 0x00, dfu_marker[0], dfu_marker[1], dfu_marker[2]};
}

constexpr std::size_t transfer_reply_size = 5;

}  // namespace

bool Feature00C2DFUControl::getDFUStatus(bool& status, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  if (!sendRequestSync(0, {}, reply, timeout_ms) || reply.size() <= 2) return false;
  status = wire::bit(reply[2], 0);
  return true;
}

bool Feature00C2DFUControl::startDFU(bool enter, std::uint32_t value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  return sendRequestSync(1, marked_request(enter, static_cast<std::uint8_t>(value & 0xFF)), reply, timeout_ms);
}

bool Feature00C3DFUControl::getDfuControl(bool& enabled, std::uint8_t& parameter, std::uint8_t& timeout_s,
                                          ActionType& action, std::vector<std::uint8_t>& extra, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  if (!sendRequestSync(0, {}, reply, timeout_ms) || reply.size() <= 6) return false;
  enabled = wire::bit(reply[0], 0);
  parameter = reply[1];
  timeout_s = reply[2];
  action = static_cast<ActionType>(reply[3]);
  extra.assign(reply.begin() + 4, reply.begin() + 7);
  return true;
}

bool Feature00C3DFUControl::setDfuControl(bool enable, std::uint8_t parameter, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  return sendRequestSync(1, marked_request(enable, parameter), reply, timeout_ms);
}

bool Feature00D0DFU::transfer(std::uint8_t function, const std::vector<std::uint8_t>& data, DfuStatus& status,
                              std::uint32_t& next_packet, int timeout_ms) {
  if (data.size() > max_data) return false;
  std::vector<std::uint8_t> reply;
  if (!sendRequestSync(function, data, reply, timeout_ms) || reply.size() < transfer_reply_size) return false;
  next_packet = wire::be32(reply, 0);
  status = static_cast<DfuStatus>(reply[4] & 0x7F);
  return true;
}

bool Feature00D0DFU::dfuStart(const std::vector<std::uint8_t>& data, DfuStatus& status, std::uint32_t& next_packet,
                              int timeout_ms) {
  return transfer(4, data, status, next_packet, timeout_ms);
}

bool Feature00D0DFU::dfuSendPacket(std::uint32_t packet, const std::vector<std::uint8_t>& data, DfuStatus& status,
                                   std::uint32_t& next_packet, int timeout_ms) {
  return transfer(static_cast<std::uint8_t>((packet + 1) % 4), data, status, next_packet, timeout_ms);
}

bool Feature00D0DFU::restart(std::uint8_t value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  return sendRequestSync(5, {value}, reply, timeout_ms);
}

void Feature00D0DFU::subscribe(StatusCallback callback) {
  std::lock_guard held(m_mutex);
  m_callback = std::move(callback);
}

void Feature00D0DFU::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_callback = nullptr;
}

void Feature00D0DFU::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  if (function != 0 || !m_callback || payload.size() < transfer_reply_size) return;
  m_callback(static_cast<DfuStatus>(payload[4] & 0x7F), wire::be32(payload, 0));
}

bool to_resumable_dfu_status(const std::vector<std::uint8_t>& payload, ResumableDfuStatus& status) {
  if (payload.size() < 2) return false;
  const std::uint8_t code = payload[1];
  if (code > 15) {
    log_error(VEXO_FEATURE_LOG "[to_resumable_dfu_status] Unknown status code %d\n", code);
    return false;
  }
  ResumableDfuStatus decoded;
  decoded.entity = payload[0];
  decoded.code = code;
  if (code == 2 || code == 3) {
    if (payload.size() < 4) return false;
    decoded.value = wire::be16(payload, 2);
  } else if (code == 6) {
    if (payload.size() < 6) return false;
    decoded.value = wire::be32(payload, 2);
  }
  status = decoded;
  return true;
}

std::string dfu_status_name(int code) {
  static const char* const names[] = {"no status",
                                      "DFU not started",
                                      "data transfer ready",
                                      "data transfer wait",
                                      "DFU transfer complete",
                                      "DFU apply pending",
                                      "DFU transfer packet acknowledgment",
                                      "DFU abort",
                                      "invalid unique identifier",
                                      "invalid firmware entity",
                                      "device busy",
                                      "device operation failure",
                                      "not supported",
                                      "dfu state error",
                                      "invalid block",
                                      "generic error"};
  return code >= 0 && code <= 15 ? names[code] : "unknown error";
}

bool Feature00D1ResumableDFU::getCapabilities(bool& first, bool& second, bool& forcible, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(0, {}, reply, error, timeout_ms) || reply.empty()) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::getCapabilities] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  first = wire::bit(reply[0], 0);
  second = wire::bit(reply[0], 1);
  forcible = wire::bit(reply[0], 2);
  return true;
}

bool Feature00D1ResumableDFU::status_request(const char* name, std::uint8_t function,
                                             const std::vector<std::uint8_t>& parameters, std::uint8_t entity,
                                             bool any_entity, ResumableDfuStatus& status, CommandError& error,
                                             int timeout_ms) {
  std::vector<std::uint8_t> reply;
  error = command_error::None;
  if (!sendRequestSync(function, parameters, reply, error, timeout_ms) || reply.size() < 2) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::%s] Request failed with error code: %d response size: %zu\n", name,
              error, reply.size());
    return false;
  }
  if (!any_entity && reply[0] != entity) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::%s] Wrong response: %d:%d\n", name, entity, reply[0]);
    return false;
  }
  if (!to_resumable_dfu_status(reply, status)) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::%s] Wrong format for DFU status\n", name);
    return false;
  }
  return true;
}

bool Feature00D1ResumableDFU::startDFU(std::uint8_t entity, const std::vector<std::uint8_t>& identifier,
                                       ResumableDfuStatus& status, int timeout_ms) {
  if (identifier.empty() || identifier.size() > max_identifier) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::startDFU] Wrong size for unique identifier: %zu\n",
              identifier.size());
    return false;
  }
  std::vector<std::uint8_t> parameters;
  parameters.reserve(1 + identifier.size());
  parameters.push_back(entity);
  parameters.insert(parameters.end(), identifier.begin(), identifier.end());
  CommandError error = command_error::None;
  return status_request("startDFU", 1, parameters, entity, false, status, error, timeout_ms);
}

bool Feature00D1ResumableDFU::getDFUStatus(std::uint8_t entity, ResumableDfuStatus& status, int timeout_ms) {
  CommandError error = command_error::None;
  return status_request("getDFUStatus", 2, {entity}, entity, false, status, error, timeout_ms);
}

bool Feature00D1ResumableDFU::applyDFU(std::uint8_t entity, bool first, bool second, ResumableDfuStatus& status,
                                       CommandError& error, int timeout_ms) {
  const auto flags = static_cast<std::uint8_t>(wire::flag(first, 0) | wire::flag(second, 1));
  return status_request("applyDFU", 3, {entity, flags}, entity, false, status, error, timeout_ms);
}

bool Feature00D1ResumableDFU::transferDFUData(const std::vector<std::uint8_t>& data, ResumableDfuStatus& status,
                                              int timeout_ms) {
  if (data.empty() || data.size() > max_data) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::transferDFUData] Wrong size for DFU data: %zu\n", data.size());
    return false;
  }
  CommandError error = command_error::None;
  return status_request("transferDFUData", 4, data, 0, true, status, error, timeout_ms);
}

void Feature00D1ResumableDFU::subscribe(StatusCallback callback) {
  std::lock_guard held(m_mutex);
  m_callback = std::move(callback);
}

void Feature00D1ResumableDFU::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_callback = nullptr;
}

void Feature00D1ResumableDFU::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_warn(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  ResumableDfuStatus status;
  if (!to_resumable_dfu_status(payload, status)) {
    log_error(VEXO_FEATURE_LOG "[Feature00D1ResumableDFU::onEvent] Wrong format for DFU status\n");
    return;
  }
  std::lock_guard held(m_mutex);
  if (m_callback) m_callback(status);
}

}  // namespace vexo
