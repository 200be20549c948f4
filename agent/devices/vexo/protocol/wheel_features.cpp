// The scroll wheel, ratchet wheel and thumb wheel features.
#include "agent/devices/vexo/protocol/wheel_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

// Translates between the wire bytes of three wheel features and plain structs, flags and
// callbacks. Getters and setters send a request and decode or ignore its reply; outputs are
// assigned only after the request succeeded. Events from the device take the other direction:
// onEvent checks the id and payload length, decodes the bytes and calls the subscribed callback.
// Responses to requests made elsewhere reach onExternalResponse, which reports only those of the
// function that writes the settings. In each class one mutex covers the callbacks, both when they
// are replaced and while they run.
bool Feature2121HiResWheel::getHiResWheelCapability(std::uint8_t& multiplier, std::uint8_t& byte2, std::uint8_t& byte3,
                                                    bool& has_ratchet_switch, bool& inversion_supported, bool& third_flag,
                                                    int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 4, error, timeout_ms)) {
    log_error("[VEXO][Feature2121HiResWheel::getHiResWheelCapability] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  multiplier = reply[0];
  byte2 = reply[2];
  byte3 = reply[3];
  // Byte 1 packs the flags, which is why the outputs byte2 and byte3 skip it. A value of 0x0C has
  // bits 2 and 3 set: ratchet switch and inversion are true and the third flag is false.
  has_ratchet_switch = wire::bit(reply[1], 2);
  inversion_supported = wire::bit(reply[1], 3);
  third_flag = wire::bit(reply[1], 4);
  return true;
}

bool Feature2121HiResWheel::getHiResWheelMode(HiResWheelMode& mode, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature2121HiResWheel::getHiResWheelMode] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  // The initialiser is positional, so the bits must follow the field order of HiResWheelMode. A
  // byte of 0x05 gives reporting and inversion, with the other two false.
  mode = {wire::bit(reply[0], 0), wire::bit(reply[0], 1), wire::bit(reply[0], 2), wire::bit(reply[0], 3)};
  return true;
}

bool Feature2121HiResWheel::setHiResWheelMode(const HiResWheelMode& mode, int timeout_ms) {
  // Exact inverse of the decoding in getHiResWheelMode: reporting with high resolution gives 0x03.
  // All four flags are written at once, so a caller that wants to change one should start from the
  // mode it has read.
  const auto byte = static_cast<std::uint8_t>(wire::flag(mode.reporting, 0) | wire::flag(mode.highResolution, 1) |
                                              wire::flag(mode.inversion, 2) | wire::flag(mode.auxFlag, 3));
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, {byte}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2121HiResWheel::setHiResWheelMode] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature2121HiResWheel::getRatchetSwitchState(bool& state, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature2121HiResWheel::getRatchetSwitchState] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  state = wire::bit(reply[0], 0);
  return true;
}

bool Feature2121HiResWheel::getAnalyticsData(std::vector<std::uint8_t>& data, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  // No minimum length is requested, since the bytes are passed on undecoded; the caller must check
  // the size before indexing them.
  if (!sendRequestSync(4, {}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2121HiResWheel::getAnalyticsData] Request failed with error code: %d\n", error);
    return false;
  }
  data = reply;
  return true;
}

// Replaces all three callbacks in one step, so an event never sees a mix of old and new ones. An
// empty callback is allowed and simply skips its kind of notification.
void Feature2121HiResWheel::subscribe(MovementCallback on_movement, SwitchCallback on_ratchet_switch,
                                      ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_movement = std::move(on_movement);
  m_on_ratchet_switch = std::move(on_ratchet_switch);
  m_on_external_change = std::move(on_external_change);
}

void Feature2121HiResWheel::unsubscribe() {
  // Events hold the same mutex while they call back, so this waits for a running callback, and
  // none of the old ones starts after it returns.
  std::lock_guard held(m_mutex);
  m_on_movement = nullptr;
  m_on_ratchet_switch = nullptr;
  m_on_external_change = nullptr;
}

void Feature2121HiResWheel::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  // The lock stays held during the callback. A callback must therefore not call subscribe or
  // unsubscribe on the same object, because std::mutex is not recursive.
  std::lock_guard held(m_mutex);
  switch (function) {
    case 0:
      // Without a subscriber the event is dropped before its length is looked at, so a short
      // payload is logged only when someone is listening.
      if (!m_on_movement) return;
      if (payload.size() < 3) {
        log_error("[VEXO][Feature2121HiResWheel::onHiResWheelChangeEvent] Either payload or callback error!\n");
        return;
      }
      m_on_movement(decodeWheelMovement(payload));
      return;
    case 1:
      if (!m_on_ratchet_switch) return;
      if (payload.empty()) {
        log_error("[VEXO][Feature2121HiResWheel::onRatchetSwitchChangeEvent] Either payload or callback error!\n");
        return;
      }
      // Same bit as in getRatchetSwitchState, so the event and the query report the state alike.
      m_on_ratchet_switch(wire::bit(payload[0], 0));
      return;
    default: log_info("[VEXO][Feature2121HiResWheel::onEvent] Unknown event with id: %d\n", function);
  }
}

void Feature2121HiResWheel::onExternalResponse(std::uint8_t function) {
  // Functions 0 to 4 are the requests this class sends itself; anything above is logged and
  // dropped.
  if (function > 4) {
    log_info("[VEXO][Feature2121HiResWheel::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  // Function 2 is the mode write. The others only read, so their responses give no reason to
  // refresh.
  if (function != 2) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

bool Feature2130RatchetWheel::getRatchetWheelMode(bool& reporting, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature2130RatchetWheel::getRatchetWheelMode] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  reporting = wire::bit(reply[0], 0);
  return true;
}

// The byte is sent as given, while getRatchetWheelMode looks only at bit 0 of what comes back.
bool Feature2130RatchetWheel::setRatchetWheelMode(std::uint8_t reporting, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, {reporting}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2130RatchetWheel::setRatchetWheelMode] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature2130RatchetWheel::subscribe(MovementCallback on_movement, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_movement = std::move(on_movement);
  m_on_external_change = std::move(on_external_change);
}

void Feature2130RatchetWheel::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_movement = nullptr;
  m_on_external_change = nullptr;
}

void Feature2130RatchetWheel::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  // The id is checked before the callback, so unknown events are logged even when nobody has
  // subscribed.
  if (function != 0) {
    log_info("[VEXO][Feature2130RatchetWheel::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  if (!m_on_movement) return;
  if (payload.size() < 2) {
    log_error("[VEXO][Feature2130RatchetWheel::onRatchetWheelChangeEvent] Either payload or callback error!\n");
    return;
  }
  // The first byte is signed: 0xFF becomes a delta of -1, while the second stays unsigned.
  m_on_movement({static_cast<std::int8_t>(payload[0]), payload[1]});
}

void Feature2130RatchetWheel::onExternalResponse(std::uint8_t function) {
  if (function > 1) {
    log_info("[VEXO][Feature2130RatchetWheel::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  // Function 1 is the mode write; function 0 is the read and is ignored quietly.
  if (function != 1) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

bool Feature2150ThumbWheel::getThumbWheelInfo(std::array<std::uint16_t, 3>& values, std::array<bool, 5>& flags,
                                              int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  // Eight bytes are needed because the last word occupies bytes 6 and 7.
  if (!request(0, {}, reply, 8, error, timeout_ms)) {
    log_error("[VEXO][Feature2150ThumbWheel::getThumbWheelInfo] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  // The words are read high byte first: 0x01, 0x2C gives 300. Bytes 4 and 5 lie between the second
  // and third word and hold the flags.
  values = {wire::be16(reply, 0), wire::be16(reply, 2), wire::be16(reply, 6)};
  flags = {wire::bit(reply[4], 0), wire::bit(reply[5], 0), wire::bit(reply[5], 1), wire::bit(reply[5], 2),
           wire::bit(reply[5], 3)};
  return true;
}

bool Feature2150ThumbWheel::getThumbWheelStatus(ThumbWheelStatus& status, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature2150ThumbWheel::getThumbWheelStatus] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  // Positional again, in the field order of ThumbWheelStatus. A reply of 0x01, 0x03 means
  // reporting, inversion and auxFlagA are set and auxFlagB is not.
  status = {wire::bit(reply[0], 0), wire::bit(reply[1], 0), wire::bit(reply[1], 1), wire::bit(reply[1], 2)};
  return true;
}

// Both settings travel in every write, each in a byte of its own, so a caller that changes one
// must also supply the current value of the other, for example from getThumbWheelStatus.
bool Feature2150ThumbWheel::setThumbWheelReporting(std::uint8_t reporting, std::uint8_t inversion, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, {reporting, inversion}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2150ThumbWheel::setThumbWheelReporting] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature2150ThumbWheel::subscribe(MovementCallback on_movement, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_movement = std::move(on_movement);
  m_on_external_change = std::move(on_external_change);
}

void Feature2150ThumbWheel::unsubscribe() {
  std::lock_guard held(m_mutex);
  m_on_movement = nullptr;
  m_on_external_change = nullptr;
}

void Feature2150ThumbWheel::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  std::lock_guard held(m_mutex);
  if (function != 0) {
    log_info("[VEXO][Feature2150ThumbWheel::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  if (!m_on_movement) return;
  // Byte 5 is the last one decoded below, so anything shorter than six bytes is refused whole.
  if (payload.size() < 6) {
    log_error("[VEXO][Feature2150ThumbWheel::onThumbWheelChangeEvent] Either payload or callback error!\n");
    return;
  }
  ThumbWheelMovement movement;
  // The word is reinterpreted as signed to give the direction: 0xFF, 0xFE is 65534 unsigned and
  // becomes -2.
  movement.rotation = static_cast<std::int16_t>(wire::be16(payload, 0));
  movement.auxWord = wire::be16(payload, 2);
  movement.auxByte = payload[4];
  // The flags start at bit 1 and bit 0 is not used. A byte of 0x06 sets active and auxFlagA.
  movement.active = wire::bit(payload[5], 1);
  movement.auxFlagA = wire::bit(payload[5], 2);
  movement.auxFlagB = wire::bit(payload[5], 3);
  m_on_movement(movement);
}

void Feature2150ThumbWheel::onExternalResponse(std::uint8_t function) {
  if (function > 2) {
    log_info("[VEXO][Feature2150ThumbWheel::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  // Only the reporting write, function 2, can change what getThumbWheelStatus returns, so the two
  // reads do not notify.
  if (function != 2) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

}  // namespace vexo
