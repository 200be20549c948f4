// Headset miscellany and dongle priority.
#include "agent/devices/vortel/protocol/headset_misc_features.h"

#include "agent/devices/vortel/protocol/device_control_features.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {
// Decodes and rewrites the button assignments of a headset and passes its change events on. On the
// wire a button takes two bytes with a four-bit code per press kind; callers see one 32-bit value
// with a byte per kind. Changing a single kind reads the settings of every button, replaces one
// byte and writes that button back. The capability query uses bit masks instead, which become
// lists of codes.
constexpr std::size_t capability_bytes = 8;
}

// The list is cleared before the request, so after any failure it is empty and holds no stale
// buttons.
bool Feature0502iHeadsetMisc::getButtonGeneralSettings(std::vector<std::uint32_t>& buttons) {
  buttons.clear();
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(9, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  const std::size_t count = answer[0];
  // The first byte is the button count and each button adds two bytes, so three buttons need at
  // least 7 bytes.
  if (answer.size() < 1 + 2 * count) return false;
  for (std::size_t b = 0; b < count; ++b) {
    const std::uint8_t x = answer[1 + 2 * b];
    const std::uint8_t y = answer[2 + 2 * b];
    // Spreads four half-bytes over four bytes: x = 0x21 and y = 0x43 give 0x04030201.
    buttons.push_back(static_cast<std::uint32_t>(x & 0x0F) | (static_cast<std::uint32_t>(x >> 4) << 8) |
                      (static_cast<std::uint32_t>(y & 0x0F) << 16) | (static_cast<std::uint32_t>(y >> 4) << 24));
  }
  return true;
}

bool Feature0502iHeadsetMisc::getButtonCapability(std::uint8_t button, std::vector<std::uint8_t>& single,
                                                  std::vector<std::uint8_t>& longPress, std::vector<std::uint8_t>& doublePress,
                                                  std::vector<std::uint8_t>& triplePress) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(10, {button}, answer, default_timeout, device_target)) return false;
  std::vector<std::uint8_t>* lists[4] = {&single, &longPress, &doublePress, &triplePress};
  for (std::size_t kind = 0; kind < 4; ++kind) {
    // The lists decoded before a short answer runs out keep their codes.
    if (answer.size() < 2 * kind + 2) return false;
    auto& list = *lists[kind];
    list.clear();
    // The second byte of each pair holds codes 0 to 7 and the first holds 8 to 15. Reading the
    // second one first keeps the list ascending: the pair 0x01, 0x06 gives 1, 2, 8.
    for (int bit = 0; bit < 8; ++bit)
      if (answer[2 * kind + 1] & (1u << bit)) list.push_back(static_cast<std::uint8_t>(bit));
    for (int bit = 0; bit < 8; ++bit)
      if (answer[2 * kind] & (1u << bit)) list.push_back(static_cast<std::uint8_t>(8 + bit));
  }
  return answer.size() >= capability_bytes;
}

bool Feature0502iHeadsetMisc::setButtonCustomization(std::uint8_t button, std::uint32_t packed) {
  // Keeps the low four bits of each byte, as the wire has no room for more; a code of 0x12 would
  // be sent as 2.
  const auto code = [packed](int kind) { return static_cast<std::uint8_t>((packed >> (8 * kind)) & 0x0F); };
  const auto x = static_cast<std::uint8_t>(code(1) << 4 | code(0));
  const auto y = static_cast<std::uint8_t>(code(3) << 4 | code(2));
  std::vector<std::uint8_t> answer;
  return sendRequestSync(11, {button, x, y}, answer, default_timeout, device_target);
}

bool Feature0502iHeadsetMisc::resetButtonCustomization() {
  std::vector<std::uint8_t> answer;
  return sendRequestSync(12, {}, answer, default_timeout, device_target);
}

bool Feature0502iHeadsetMisc::getButtonCustomization(std::uint8_t button, std::uint32_t& packed) {
  std::vector<std::uint32_t> buttons;
  // Fetches the whole table for one button, and the bounds check rejects a button beyond the count
  // that the device reported.
  if (!getButtonGeneralSettings(buttons) || button >= buttons.size()) return false;
  packed = buttons[button];
  return true;
}

// The kind must be 0 to 3, as the public wrappers pass; a larger one would shift past the 32-bit
// value. If the read fails, nothing is written.
bool Feature0502iHeadsetMisc::setPressKind(std::uint8_t button, int kind, std::uint8_t code) {
  std::uint32_t packed = 0;
  if (!getButtonCustomization(button, packed)) return false;
  const std::uint32_t shift = 8u * static_cast<std::uint32_t>(kind);
  // Clears the old byte before inserting the new code: 0x04030201 with kind 2 and code 7 becomes
  // 0x04070201.
  packed = (packed & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(code) << shift);
  return setButtonCustomization(button, packed);
}

void Feature0502iHeadsetMisc::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  // Points at the stored callback, so the mutex has to stay locked until the call at the end is
  // done.
  const std::function<void(std::uint8_t)>* callback = nullptr;
  const char* empty = nullptr;
  if (function == 0) {
    callback = &m_callbacks.get<0>();
    empty = "[Vortel++][Feature0502iHeadsetMisc::onEvent] VoiceNotificationChange without payload\n";
  } else if (function == 2) {
    callback = &m_callbacks.get<1>();
    empty = "[Vortel++][Feature0502iHeadsetMisc::onEvent] MicBoomControlChange without payload\n";
  } else {
    return;
  }
  // Without a listener the event is dropped before it is looked at.
  if (!*callback) return;
  if (payload.empty()) {
    vpp_log_error("%s", empty);
    return;
  }
  (*callback)(payload[0]);
}

void Feature0505iHeadsetConnDonglePriority::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  if (function == 0) deliver_byte_event(m_callback, payload, "[Feature0505iHeadsetConnDonglePriority] malformed event\n");
}

}  // namespace vortelpp
