// Fn inversion, multi-platform layouts and the light sensor.
#include "agent/devices/vexo/protocol/keyboard_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {

PlatformSource source_of(std::uint8_t byte) {
  if (byte <= 3) return static_cast<PlatformSource>(byte + 1);
  log_warn("[VEXO][Feature4531MultiPlatform] Platform source 0x%hu is unknown\n", static_cast<unsigned short>(byte));
  return PlatformSource{};
}

PairingStatus pairing_of(std::uint8_t byte) {
  if (byte <= 1) return static_cast<PairingStatus>(byte + 1);
  log_warn("[VEXO][Feature4531MultiPlatform] Platform pairing status 0x%hu is unknown\n", static_cast<unsigned short>(byte));
  return PairingStatus{};
}

// The lowest set bit k of byte 2 gives kind k + 1; without one, bit 0 of byte 3 gives kind 9.
PlatformKind kind_of(std::uint8_t byte2, std::uint8_t byte3) {
  for (int k = 0; k < 8; ++k)
    if (wire::bit(byte2, k)) return static_cast<PlatformKind>(k + 1);
  if (wire::bit(byte3, 0)) return static_cast<PlatformKind>(9);
  log_warn("[VEXO][Feature4531MultiPlatform] Platform descriptor 0x%hu is unknown\n",
           static_cast<unsigned short>(byte3 * 256 + byte2));
  return PlatformKind{};
}

}  // namespace

FnInversionState Feature40A3FnInversion::decode(const std::vector<std::uint8_t>& b) {
  return {b[0], b[1] == 1, b[2] == 1, wire::bit(b[3], 0)};
}

bool Feature40A3FnInversion::getGlobalFnInversion(std::uint8_t host, FnInversionState& state) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {host}, reply, 4, error, timeout_ms)) {
    log_error("[VEXO][Feature40A3FnInversion::getGlobalFnInversion] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  state = decode(reply);
  return true;
}

bool Feature40A3FnInversion::setGlobalFnInversion(std::uint8_t host, std::uint8_t on, FnInversionState& state) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {host, on}, reply, 4, error, timeout_ms)) {
    log_error("[VEXO][Feature40A3FnInversion::setGlobalFnInversion] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  state = decode(reply);
  return true;
}

void Feature40A3FnInversion::subscribe(StateCallback on_state_change, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_state_change = std::move(on_state_change);
  m_on_external_change = std::move(on_external_change);
}

void Feature40A3FnInversion::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_state_change = nullptr;
  m_on_external_change = nullptr;
}

void Feature40A3FnInversion::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  if (function != 0) {
    log_info("[VEXO][Feature40A3FnInversion::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  if (!m_on_state_change) return;
  if (payload.size() < 4) {
    log_error("[VEXO][Feature40A3FnInversion::onEvent] Payload error!\n");
    return;
  }
  m_on_state_change(decode(payload));
}

void Feature40A3FnInversion::onExternalResponse(std::uint8_t function) {
  if (function > 1) {
    log_info("[VEXO][Feature40A3FnInversion::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 1) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

bool Feature4531MultiPlatform::getFeatureInfos(MultiPlatformInfo& info) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 7, error, timeout_ms)) {
    log_error("[VEXO][Feature4531MultiPlatform::getFeatureInfos] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  info = {wire::bit(reply[0], 0), wire::bit(reply[0], 1), reply[2], reply[3], reply[4], reply[5], reply[6]};
  return true;
}

bool Feature4531MultiPlatform::getPlatformDescriptor(std::uint8_t descriptor, PlatformDescriptor& out) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {descriptor}, reply, 8, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature4531MultiPlatform::getPlatformDescriptor] Request failed with error code: %d, response size: %zu\n",
        error, reply.size());
    return false;
  }
  out = {reply[0], reply[1], kind_of(reply[2], reply[3]), reply[4], reply[5], reply[6], reply[7]};
  return true;
}

bool Feature4531MultiPlatform::getHostPlatform(std::uint8_t host, HostPlatform& out) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {host}, reply, 6, error, timeout_ms)) {
    log_error("[VEXO][Feature4531MultiPlatform::getHostPlatform] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (host != current_host_index && reply[0] != host) {
    log_error("[VEXO][Feature4531MultiPlatform::getHostPlatform] Response index mismatch. Expected: %d, actual: %d\n", host,
              reply[0]);
    return false;
  }
  out = {pairing_of(reply[1]), reply[2], source_of(reply[3]), reply[4], reply[5]};
  return true;
}

bool Feature4531MultiPlatform::setHostPlatform(std::uint8_t host, std::uint8_t platform_index) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(3, {host, platform_index}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature4531MultiPlatform::setHostPlatform] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature4531MultiPlatform::subscribe(PlatformCallback on_platform_change, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_platform_change = std::move(on_platform_change);
  m_on_external_change = std::move(on_external_change);
}

void Feature4531MultiPlatform::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_platform_change = nullptr;
  m_on_external_change = nullptr;
}

void Feature4531MultiPlatform::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  if (function != 0) {
    log_info("[VEXO][Feature4531MultiPlatform::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  if (!m_on_platform_change) return;
  if (payload.size() < 3) {
    log_error("[VEXO][Feature4531MultiPlatform::onEvent] Payload error!\n");
    return;
  }
  m_on_platform_change({payload[0], payload[1], source_of(payload[2])});
}

void Feature4531MultiPlatform::onExternalResponse(std::uint8_t function) {
  if (function > 3) {
    log_info("[VEXO][Feature4531MultiPlatform::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 3) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

bool Feature4303LuxReport::requestLightMeasurement() {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, {1, 0}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature4303LuxReport::requestLightMeasurement] sendRequest failed with error: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  return true;
}

void Feature4303LuxReport::subscribe(LevelCallback on_level) {
  std::lock_guard held(m_mutex);
  m_on_level = std::move(on_level);
}

void Feature4303LuxReport::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_level = nullptr;
}

void Feature4303LuxReport::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  // A short measurement is reported even when nobody listens.
  if (function != 0) {
    log_info("[VEXO][Feature4303LuxReport::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  if (payload.size() < 2) {
    log_error("[VEXO][Feature4303LuxReport::onLightMeasureEvent] Payload error!\n");
    return;
  }
  std::lock_guard held(m_mutex);
  if (m_on_level) m_on_level(wire::be16(payload, 0));
}

}  // namespace vexo
