// The special keys and mouse buttons feature.
#include "agent/devices/vexo/protocol/special_keys_feature.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

RawWheelMovement decodeWheelMovement(const std::vector<std::uint8_t>& p) {
  return {static_cast<std::uint8_t>((p[0] >> 4) & 1), static_cast<std::uint8_t>(p[0] & 0x0F),
          static_cast<std::int16_t>(wire::be16(p, 1))};
}

bool Feature1B04SpecialKeysMouseButtons::getCount(std::uint8_t& count, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::getCount] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  count = reply[0];
  return true;
}

bool Feature1B04SpecialKeysMouseButtons::getCidInfo(std::uint8_t index, std::uint16_t& cid, CidInfo& info,
                                                    int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {index}, reply, 9, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature1B04SpecialKeysMouseButtons::getCidInfo] Request failed with error code: %d response size: %zu\n",
        error, reply.size());
    return false;
  }
  cid = wire::be16(reply, 0);
  info.auxWord = wire::be16(reply, 2);
  for (int i = 0; i < 8; ++i) info.flags[static_cast<std::size_t>(i)] = wire::bit(reply[4], i);
  info.auxByte5 = reply[5];
  info.auxByte6 = reply[6];
  info.remapMask = reply[7];
  for (int i = 0; i < 4; ++i) info.extraFlags[static_cast<std::size_t>(i)] = wire::bit(reply[8], i);
  return true;
}

bool Feature1B04SpecialKeysMouseButtons::getCidReporting(std::uint16_t cid, std::uint16_t& remap_target,
                                                         CidReportingFlags& values, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {wire::high(cid), wire::low(cid)}, reply, 6, error, timeout_ms)) {
    log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::getCidReporting] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  if (wire::be16(reply, 0) != cid) {
    log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::getCidReporting] Response contains wrong control ID: %d\n",
              wire::be16(reply, 0));
    return false;
  }
  remap_target = wire::be16(reply, 3);
  values = {wire::bit(reply[2], 0), wire::bit(reply[2], 2), wire::bit(reply[2], 4),
            wire::bit(reply[2], 6), wire::bit(reply[5], 0), wire::bit(reply[5], 2)};
  return true;
}

bool Feature1B04SpecialKeysMouseButtons::setCidReporting(std::uint16_t cid, std::uint16_t remap_target,
                                                         const CidReportingFlags& values, const CidReportingFlags& changes,
                                                         int timeout_ms) {
  // Each value in an even bit, its change mark in the odd bit above it.
  const auto pair = [](bool value, bool change, int at) {
    return static_cast<std::uint8_t>(wire::flag(value, at) | wire::flag(change, at + 1));
  };
  const auto byte2 = static_cast<std::uint8_t>(pair(values.divert, changes.divert, 0) | pair(values.flag1, changes.flag1, 2) |
                                               pair(values.rawXY, changes.rawXY, 4) | pair(values.flag3, changes.flag3, 6));
  const auto byte5 = static_cast<std::uint8_t>(pair(values.flag4, changes.flag4, 0) | pair(values.rawWheel, changes.rawWheel, 2));
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {wire::high(cid), wire::low(cid), byte2, wire::high(remap_target), wire::low(remap_target), byte5}, reply,
               5, error, timeout_ms)) {
    log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::setCidReporting] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  if (wire::be16(reply, 0) != cid || wire::be16(reply, 3) != remap_target)
    log_info("[VEXO][Feature1B04SpecialKeysMouseButtons::setCidReporting] Response contains wrong control ID: %d or remap "
             "control ID: %d\n",
             wire::be16(reply, 0), wire::be16(reply, 3));
  return true;
}

bool Feature1B04SpecialKeysMouseButtons::getCapabilities(bool& reset_supported, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::getCapabilities] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  reset_supported = wire::bit(reply[0], 0);
  return true;
}

bool Feature1B04SpecialKeysMouseButtons::resetAllCidReportSettings(int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(5, {}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::resetAllCidReportSettings] Request failed with error code: %d\n",
              error);
    return false;
  }
  return true;
}

void Feature1B04SpecialKeysMouseButtons::subscribe(PressedCallback on_pressed, RawMovementCallback on_raw_movement,
                                                   AnalyticsCallback on_analytics, RawWheelCallback on_raw_wheel,
                                                   ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_pressed = std::move(on_pressed);
  m_on_raw_movement = std::move(on_raw_movement);
  m_on_analytics = std::move(on_analytics);
  m_on_raw_wheel = std::move(on_raw_wheel);
  m_on_external_change = std::move(on_external_change);
}

void Feature1B04SpecialKeysMouseButtons::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_pressed = nullptr;
  m_on_raw_movement = nullptr;
  m_on_analytics = nullptr;
  m_on_raw_wheel = nullptr;
  m_on_external_change = nullptr;
}

void Feature1B04SpecialKeysMouseButtons::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& p) {
  std::lock_guard held(m_mutex);
  switch (function) {
    case 0: {
      if (!m_on_pressed) return;
      if (p.size() < 8) {
        log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::onDivertedButtonsChangeEvent] Either payload or callback "
                  "error!\n");
        return;
      }
      PressedButtons pressed;
      for (std::size_t i = 0; i < 4; ++i) pressed.cids[i] = wire::be16(p, 2 * i);
      m_on_pressed(pressed);
      return;
    }
    case 1:
      if (!m_on_raw_movement) return;
      if (p.size() < 4) {
        log_error("[VEXO][Feature1B04SpecialKeysMouseButtons::onDivertedRawMouseXYChangeEvent] Either payload or callback "
                  "error!\n");
        return;
      }
      m_on_raw_movement({static_cast<std::int16_t>(wire::be16(p, 0)), static_cast<std::int16_t>(wire::be16(p, 2))});
      return;
    case 2: {
      if (!m_on_analytics) return;
      if (p.size() < 15) {
        log_error(
            "[VEXO][Feature1B04SpecialKeysMouseButtons::onAnalyticsKeyChangeEvent] Either payload or callback error!\n");
        return;
      }
      AnalyticsKeyEvent event;
      for (std::size_t i = 0; i < 5; ++i) event.entries[i] = {wire::be16(p, 3 * i), p[3 * i + 2]};
      m_on_analytics(event);
      return;
    }
    case 4:
      if (!m_on_raw_wheel) return;
      if (p.size() < 3) {
        log_error(
            "[VEXO][Feature1B04SpecialKeysMouseButtons::onDivertedRawWheelChangeEvent] Either payload or callback error!\n");
        return;
      }
      m_on_raw_wheel(decodeWheelMovement(p));
      return;
    default: log_info("[VEXO][Feature1B04SpecialKeysMouseButtons::onEvent] Unknown event with id: %d\n", function);
  }
}

void Feature1B04SpecialKeysMouseButtons::onExternalResponse(std::uint8_t function) {
  if (function > 5) {
    log_info("[VEXO][Feature1B04SpecialKeysMouseButtons::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 3 && function != 5) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

}  // namespace vexo
