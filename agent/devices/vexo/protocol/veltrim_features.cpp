// The two ratchet-wheel features.
#include "agent/devices/vexo/protocol/veltrim_features.h"

#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;

namespace {
// Mode byte: 1 free spin, 2 ratchet engaged; a read takes every value but 1 as engaged.
constexpr std::uint8_t free_spin = 1;
// Reads and writes the ratchet wheel's mode, auto-disengage threshold and torque through requests
// of the Feature base class. Getters pass request the number of reply bytes they index afterwards
// and fill their output arguments only once the reply is accepted, so a failed read leaves the
// caller's values alone. Setters send three bytes, mode, threshold and torque or a zero, and rely
// on 0 meaning no change to touch one value at a time. Failures are logged and returned as false.
std::uint8_t mode_byte(bool engaged) { return engaged ? 2 : 1; }
}  // namespace

bool Feature2110Veltrim::getRatchetControlMode(bool& ratchet_engaged, std::uint8_t& auto_disengage,
                                               std::uint8_t& default_auto_disengage, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature2110Veltrim::getRatchetControlMode] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  // Zero is not a valid value for any of the three, so a reply such as 2, 16, 0 is rejected as a
  // whole.
  if (reply[0] == 0 || reply[1] == 0 || reply[2] == 0) {
    log_error("[VEXO][Feature2110Veltrim::getRatchetControlMode] Wrong response: %d:%d:%d\n", reply[0], reply[1], reply[2]);
    return false;
  }
  ratchet_engaged = reply[0] != free_spin;
  auto_disengage = reply[1];
  default_auto_disengage = reply[2];
  return true;
}

bool Feature2110Veltrim::setRatchetMode(bool ratchet_engaged, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  // The zeros keep the threshold as it is: engaging the ratchet sends 2, 0, 0 and releasing it
  // sends 1, 0, 0.
  if (!sendRequestSync(1, {mode_byte(ratchet_engaged), 0, 0}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2110Veltrim::setRatchetMode] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature2110Veltrim::setRatchetControl(std::uint8_t auto_disengage, int timeout_ms) {
  // A 0 would tell the device to keep its threshold, so the write would succeed without setting
  // anything; it is refused before a request is sent.
  if (auto_disengage == 0) {
    log_error("[VEXO][Feature2110Veltrim::setRatchetControl] Supported range from 1 to 255: %d\n", auto_disengage);
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  // The leading 0 leaves the wheel in its current mode while the threshold changes.
  if (!sendRequestSync(1, {0, auto_disengage, 0}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2110Veltrim::setRatchetControl] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

void Feature2110Veltrim::onExternalResponse(std::uint8_t function) {
  // Function 1 is the write used by both setters above, the one whose response means that the
  // settings may have changed. When the id is not recognised the helper returns false and it is
  // logged.
  if (!notifyExternalChange(function, {1}, 1))
    log_info("[VEXO][Feature2110Veltrim::onExternalResponse] Response with unknown id: %d\n", function);
}

bool Feature2111VeltrimWithTunableTorque::getCapabilities(bool& torque_supported, std::uint8_t& default_auto_disengage,
                                                          std::uint8_t& byte2, std::uint8_t& byte3, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 4, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature2111VeltrimWithTunableTorque::getCapabilities] Request failed with error code: %d response size: "
        "%zu\n",
        error, reply.size());
    return false;
  }
  // Only the default threshold is checked for zero; bytes 2 and 3 go to the caller uninterpreted,
  // whatever they hold.
  if (reply[1] == 0) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::getCapabilities] Wrong response: %d\n", reply[1]);
    return false;
  }
  // Only bit 0 of the first byte counts, so 0x03 and 0x01 both report torque support.
  torque_supported = (reply[0] & 0x01) != 0;
  default_auto_disengage = reply[1];
  byte2 = reply[2];
  byte3 = reply[3];
  return true;
}

// Function 0 is taken by the capabilities in this feature, so the mode is read with function 1 and
// written with function 2, one higher than in Feature2110Veltrim.
bool Feature2111VeltrimWithTunableTorque::getRatchetTorqueControlMode(bool& ratchet_engaged, std::uint8_t& auto_disengage,
                                                                      std::uint8_t& torque, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::getRatchetTorqueControlMode] Request failed with error code: %d "
              "response size: %zu\n",
              error, reply.size());
    return false;
  }
  // The torque is not part of this check: a reply of 2, 16, 0 succeeds and hands a torque of 0 to
  // the caller.
  if (reply[0] == 0 || reply[1] == 0) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::getRatchetTorqueControlMode] Wrong response: %d:%d\n", reply[0],
              reply[1]);
    return false;
  }
  ratchet_engaged = reply[0] != free_spin;
  auto_disengage = reply[1];
  torque = reply[2];
  return true;
}

bool Feature2111VeltrimWithTunableTorque::setRatchetMode(bool ratchet_engaged, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  // The last zero leaves the torque alone, so switching the mode does not reset a torque set
  // earlier.
  if (!sendRequestSync(2, {mode_byte(ratchet_engaged), 0, 0}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::setRatchetMode] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature2111VeltrimWithTunableTorque::setRatchetControl(std::uint8_t auto_disengage, int timeout_ms) {
  // As in the other feature, 0 stands for no change and cannot be set as a threshold.
  if (auto_disengage == 0) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::setRatchetControl] Supported range from 1 to 255: %d\n",
              auto_disengage);
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(2, {0, auto_disengage, 0}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::setRatchetControl] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

// Writes the torque alone first and uses the mode in the reply to decide whether a second write is
// needed. Each request gets the full timeout, so the call can wait for about twice timeout_ms.
bool Feature2111VeltrimWithTunableTorque::setTunableTorque(std::uint8_t torque, int timeout_ms) {
  if (torque < 1 || torque > 100) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::setTunableTorque] Supported range from 1%% to 100%%: %d\n", torque);
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  // A torque of 50 goes out as 0, 0, 50. At least one reply byte is needed because the mode is
  // read from it.
  if (!request(2, {0, 0, torque}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::SetRatchetControlMode] Request failed with error code: %d response "
              "size: %zu\n",
              error, reply.size());
    return false;
  }
  // In any mode other than 2 the first write is enough.
  if (reply[0] != ratchet_mode) return true;
  // The wheel is in ratchet mode: the torque is applied together with the mode.
  std::vector<std::uint8_t> second;
  error = command_error::None;
  // With a torque of 50 this sends 2, 0, 50. A failure here returns false although the first write
  // was already answered, so false does not prove that the torque is unchanged.
  if (!sendRequestSync(2, {ratchet_mode, 0, torque}, second, error, timeout_ms)) {
    log_error("[VEXO][Feature2111VeltrimWithTunableTorque::SetRatchetControlMode] Request failed with error code: %d\n",
              error);
    return false;
  }
  return true;
}

void Feature2111VeltrimWithTunableTorque::onExternalResponse(std::uint8_t function) {
  // Function 2 carries the mode, threshold and torque writes alike, so one notification stands for
  // a change to any of them and the subscriber has to read the values again.
  if (!notifyExternalChange(function, {2}, 2))
    log_info("[VEXO][Feature2111VeltrimWithTunableTorque::onExternalResponse] Response with unknown id: %d\n", function);
}

}  // namespace vexo
