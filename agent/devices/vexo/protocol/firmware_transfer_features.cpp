// The resumable firmware transfer and user activity monitoring.
#include "agent/devices/vexo/protocol/firmware_transfer_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_warn;

bool to_resumable_dfu_status(const std::vector<std::uint8_t>& answer, ResumableDfuStatus& status) {
  if (answer.size() < 2) return false;
  const std::uint8_t code = answer[1];
  std::uint32_t value = status.value;
  if (code == 2 || code == 3) {
    if (answer.size() < 4) return false;
    value = wire::be16(answer, 2);
  } else if (code == 6) {
    if (answer.size() < 6) return false;
    value = wire::be32(answer, 2);
  } else if (!(code <= 7 || (code >= 128 && code <= 134) || code == 255)) {
    log_error("[VEXO][to_resumable_dfu_status] Unknown status code %d\n", code);
    return false;
  }
  status.entity = answer[0];
  status.status = code;
  status.value = value;
  return true;
}

bool Feature00D1ResumableDFU::getCapabilities(bool& first, bool& second, bool& third, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature00D1ResumableDFU::getCapabilities] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  first = wire::bit(reply[0], 0);
  second = wire::bit(reply[0], 1);
  third = wire::bit(reply[0], 2);
  return true;
}

bool Feature00D1ResumableDFU::startDFU(std::uint8_t entity, const std::vector<std::uint8_t>& identifier,
                                       ResumableDfuStatus& status, int timeout_ms) {
  if (identifier.empty() || identifier.size() > max_identifier) {
    log_error("[VEXO][Feature00D1ResumableDFU::startDFU] Wrong size for unique identifier: %zu\n", identifier.size());
    return false;
  }
  std::vector<std::uint8_t> parameters;
  parameters.reserve(1 + identifier.size());
  parameters.push_back(entity);
  parameters.insert(parameters.end(), identifier.begin(), identifier.end());
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, parameters, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature00D1ResumableDFU::startDFU] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != entity) {
    log_error("[VEXO][Feature00D1ResumableDFU::startDFU] Wrong response: %d:%d\n", entity, reply[0]);
    return false;
  }
  ResumableDfuStatus decoded = status;
  if (!to_resumable_dfu_status(reply, decoded)) {
    log_error("[VEXO][Feature00D1ResumableDFU::startDFU] Wrong format for DFU status\n");
    return false;
  }
  status = decoded;
  return true;
}

bool Feature00D1ResumableDFU::getDFUStatus(std::uint8_t entity, ResumableDfuStatus& status, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {entity}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature00D1ResumableDFU::getDFUStatus] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != entity) {
    log_error("[VEXO][Feature00D1ResumableDFU::getDFUStatus] Wrong response: %d:%d\n", entity, reply[0]);
    return false;
  }
  ResumableDfuStatus decoded = status;
  if (!to_resumable_dfu_status(reply, decoded)) {
    log_error("[VEXO][Feature00D1ResumableDFU::getDFUStatus] Wrong format for DFU status\n");
    return false;
  }
  status = decoded;
  return true;
}

bool Feature00D1ResumableDFU::applyDFU(std::uint8_t entity, bool first, bool second, ResumableDfuStatus& status,
                                       int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  const auto flags = static_cast<std::uint8_t>(wire::flag(first, 0) | wire::flag(second, 1));
  if (!request(3, {entity, flags}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature00D1ResumableDFU::applyDFU] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != entity) {
    log_error("[VEXO][Feature00D1ResumableDFU::applyDFU] Wrong response: %d:%d\n", entity, reply[0]);
    return false;
  }
  ResumableDfuStatus decoded = status;
  if (!to_resumable_dfu_status(reply, decoded)) {
    log_error("[VEXO][Feature00D1ResumableDFU::applyDFU] Wrong format for DFU status\n");
    return false;
  }
  status = decoded;
  return true;
}

bool Feature00D1ResumableDFU::transferDFUData(const std::vector<std::uint8_t>& data, ResumableDfuStatus& status,
                                              int timeout_ms) {
  if (data.empty() || data.size() > max_data) {
    log_error("[VEXO][Feature00D1ResumableDFU::transferDFUData] Wrong size for DFU data: %zu\n", data.size());
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, data, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature00D1ResumableDFU::transferDFUData] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  ResumableDfuStatus decoded = status;
  if (!to_resumable_dfu_status(reply, decoded)) {
    log_error("[VEXO][Feature00D1ResumableDFU::transferDFUData] Wrong format for DFU status\n");
    return false;
  }
  status = decoded;
  return true;
}

void Feature00D1ResumableDFU::subscribe(StatusCallback on_status, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_status = std::move(on_status);
  m_on_external_change = std::move(on_external_change);
}

void Feature00D1ResumableDFU::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_status = nullptr;
  m_on_external_change = nullptr;
}

void Feature00D1ResumableDFU::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_warn("[VEXO][Feature00D1ResumableDFU::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (!m_on_status) return;
  ResumableDfuStatus status;
  if (!to_resumable_dfu_status(payload, status)) {
    log_error("[VEXO][Feature00D1ResumableDFU::onEvent] Wrong format for DFU status\n");
    return;
  }
  m_on_status(status);
}

void Feature00D1ResumableDFU::onExternalResponse(std::uint8_t function) {
  if (function > 4) {
    log_warn("[VEXO][Feature00D1ResumableDFU::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 1 && function != 3 && function != 4) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

bool Feature1701UserActivityMonitoring::getCapabilities(bool& flag, std::uint16_t& value, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 3, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature1701UserActivityMonitoring::getCapabilities] Request failed with error code: %d response size: %zu\n",
        error, reply.size());
    return false;
  }
  flag = wire::bit(reply[0], 0);
  value = wire::be16(reply, 1);
  return true;
}

bool Feature1701UserActivityMonitoring::setUserIdleThreshold(std::uint8_t enable, std::uint16_t threshold_s,
                                                            std::uint16_t& applied, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {enable, wire::high(threshold_s), wire::low(threshold_s)}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature1701UserActivityMonitoring::setUserIdleThreshold] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  applied = wire::be16(reply, 0);
  return true;
}

bool Feature1701UserActivityMonitoring::getUserActivityStatus(bool& monitoring_on, std::uint16_t& activity,
                                                             int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature1701UserActivityMonitoring::getUserActivityStatus] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  monitoring_on = wire::bit(reply[0], 0);
  activity = wire::be16(reply, 1);
  return true;
}

void Feature1701UserActivityMonitoring::subscribe(ActivityCallback on_activity, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_activity = std::move(on_activity);
  m_on_external_change = std::move(on_external_change);
}

void Feature1701UserActivityMonitoring::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_activity = nullptr;
  m_on_external_change = nullptr;
}

void Feature1701UserActivityMonitoring::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_warn("[VEXO][Feature1701UserActivityMonitoring::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (!m_on_activity) return;
  if (payload.size() < 2) {
    log_error("[VEXO][Feature1701UserActivityMonitoring::onEvent] Payload error!\n");
    return;
  }
  m_on_activity(wire::be16(payload, 0));
}

void Feature1701UserActivityMonitoring::onExternalResponse(std::uint8_t function) {
  if (function > 2) {
    log_warn("[VEXO][Feature1701UserActivityMonitoring::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 1) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

}  // namespace vexo
