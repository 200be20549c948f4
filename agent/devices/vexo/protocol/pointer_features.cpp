// Adjustable DPI, pointer motion scaling and pointer axes orientation.
#include "agent/devices/vexo/protocol/pointer_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

bool Feature2201AdjustableDPI::getSensorCount(std::uint8_t& count, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature2201AdjustableDPI::getSensorCount] Request failed with error code: %d\n", error);
    return false;
  }
  count = reply[0];
  return true;
}

bool Feature2201AdjustableDPI::getSensorDpiList(std::uint8_t sensor, std::vector<std::uint16_t>& values, bool& is_range,
                                                int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {sensor}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature2201AdjustableDPI::getSensorDpiList] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (reply[0] != sensor) {
    log_error("[VEXO][Feature2201AdjustableDPI::getSensorDpiList] Response contains wrong Sensor ID: %d\n", reply[0]);
    return false;
  }
  is_range = false;
  std::size_t read = 0;
  for (std::size_t at = 1; at + 1 < reply.size(); at += 2) {
    const std::uint16_t value = wire::be16(reply, at);
    if (value == 0) break;
    // A first byte with its top three bits set marks a range step in the second byte.
    if (reply[at] >= 0xE0) {
      is_range = true;
      values.push_back(reply[at + 1]);
    } else {
      values.push_back(value);
    }
    ++read;
  }
  if (is_range && read < 3) {
    log_error("[VEXO][Feature2201AdjustableDPI::getSensorDpiList] Device reported invalid range DPI: %d\n",
              static_cast<int>(read));
    return false;
  }
  return true;
}

bool Feature2201AdjustableDPI::getSensorDpi(std::uint8_t sensor, std::uint16_t& current, std::uint16_t& default_dpi,
                                            int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {sensor}, reply, 5, error, timeout_ms)) {
    log_error("[VEXO][Feature2201AdjustableDPI::getSensorDpi] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != sensor) {
    log_error("[VEXO][Feature2201AdjustableDPI::getSensorDpi] Response contains wrong Sensor ID: %d\n", reply[0]);
    return false;
  }
  current = wire::be16(reply, 1);
  default_dpi = wire::be16(reply, 3);
  return true;
}

bool Feature2201AdjustableDPI::setSensorDpi(std::uint8_t sensor, std::uint16_t dpi, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(3, {sensor, wire::high(dpi), wire::low(dpi)}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2201AdjustableDPI::setSensorDpi] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature2201AdjustableDPI::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {3}, 3))
    log_info("[VEXO][Feature2201AdjustableDPI::onExternalResponse] Response with unknown id: %d\n", function);
}

bool Feature2205PointerMotionScaling::getPointerScalingValue(std::uint16_t& factor, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 2, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature2205PointerMotionScaling::getPointerScalingValue] Request failed with error code: %d, response size: "
        "%zu\n",
        error, reply.size());
    return false;
  }
  factor = wire::be16(reply, 0);
  return true;
}

bool Feature2205PointerMotionScaling::setPointerScalingValue(std::uint16_t factor, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  const std::vector<std::uint8_t> parameters{wire::high(factor), wire::low(factor)};
  if (!request(1, parameters, reply, 2, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature2205PointerMotionScaling::setPointerScalingValue] Request failed with error code: %d, response size: "
        "%zu\n",
        error, reply.size());
    return false;
  }
  if (reply[0] != parameters[0] || reply[1] != parameters[1]) {
    log_error("[VEXO][Feature2205PointerMotionScaling::setPointerScalingValue] Wrong response: %d:%d\n", reply[0], reply[1]);
    return false;
  }
  return true;
}

void Feature2205PointerMotionScaling::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {1}, 1))
    log_info("[VEXO][Feature2205PointerMotionScaling::onExternalResponse] Response with unknown id: %d\n", function);
}

bool Feature2006PointerAxesOrientation::getOrientation(std::uint16_t& angle, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 2, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature2006PointerAxesOrientation::getOrientation] Request failed with error code: %d, response size: %zu\n",
        error, reply.size());
    return false;
  }
  angle = wire::be16(reply, 0);
  return true;
}

bool Feature2006PointerAxesOrientation::setOrientation(std::uint16_t angle, int timeout_ms) {
  if (angle > max_angle) {
    log_error("[VEXO][Feature2006PointerAxesOrientation::setOrientation] Supported angle range from 0 to 360: %d\n", angle);
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  const std::vector<std::uint8_t> parameters{wire::high(angle), wire::low(angle)};
  if (!request(1, parameters, reply, 2, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature2006PointerAxesOrientation::setOrientation] Request failed with error code: %d, response size: %zu\n",
        error, reply.size());
    return false;
  }
  if (reply[0] != parameters[0] || reply[1] != parameters[1]) {
    log_error("[VEXO][Feature2006PointerAxesOrientation::setOrientation] Wrong response: %d:%d\n", reply[0], reply[1]);
    return false;
  }
  return true;
}

void Feature2006PointerAxesOrientation::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {1}, 1))
    log_info("[VEXO][Feature2006PointerAxesOrientation::onExternalResponse] Response with unknown id: %d\n", function);
}

}  // namespace vexo
