// Headset audio and Bluetooth connection features.
#include "agent/devices/vortel/protocol/headset_audio_features.h"

#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/log.h"

namespace vortelpp {

namespace {

// Turns typed calls into numbered requests to the headset and decodes the byte answers, for both
// its audio settings and its Bluetooth hosts. Each getter checks the answer length before indexing
// and writes its outputs after that check, so a failed call leaves the caller's variables as they
// were. Host lookups by index share one decoder, because connected and paired entries have the
// same layout. Events come in through onEvent, which holds the callback mutex while it checks the
// payload and calls the listener. Host kinds are shifted by one, so device value 0 becomes Dongle,
// 3 becomes Mac and 4 or more becomes Unknown.
BtHostType host_type_of(std::uint8_t kind) { return kind <= 3 ? static_cast<BtHostType>(kind + 1) : BtHostType::Unknown; }

// Needs at least one byte, which both callers check first. The second byte is optional: {2} leaves
// longPress unset, while {2, 5} sets it to 5.
AncCustomization customization_of(const std::vector<std::uint8_t>& data) {
  AncCustomization c;
  c.customization = data[0];
  if (data.size() >= 2) c.longPress = data[1];
  return c;
}

std::vector<std::uint8_t> address_params(const hardware_device::BluetoothAddress& address) { return address.to_bytes(); }

// One host kind byte followed by the six bytes of the address.
constexpr std::size_t host_entry_bytes = 7;

}  // namespace

// The low four bits hold the magnitude and any bit set in the upper four makes it negative, so the
// result lies between -15 and 15. For example 0x05 gives 5, 0x25 gives -5 and 0x10 gives 0.
bool Feature0500iHeadsetAudio::getSidetoneLevel(std::int8_t& level) {
  std::uint8_t value = 0;
  if (!getByte(2, value)) return false;
  const int low = value & 0x0F;
  level = static_cast<std::int8_t>(value < 16 ? low : -low);
  return true;
}

// Expects the enabled flag and then the two values. An answer of one or two bytes counts as
// failure, even if its flag is readable.
bool Feature0500iHeadsetAudio::getSbcBitpool(bool& enabled, std::uint8_t& value1, std::uint8_t& value2) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(7, {}, answer, default_timeout, device_target) || answer.size() < 3) return false;
  enabled = answer[0] != 0;
  value1 = answer[1];
  value2 = answer[2];
  return true;
}

bool Feature0500iHeadsetAudio::getAncCustomization(AncCustomization& customization) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(11, {}, answer, default_timeout, device_target) || answer.empty()) return false;
  customization = customization_of(answer);
  return true;
}

// An unset longPress is left out of the request instead of being sent as zero, so the device gets
// one byte or two. Success means the request succeeded; the answer's content is not looked at.
bool Feature0500iHeadsetAudio::setAncCustomization(const AncCustomization& customization) {
  std::vector<std::uint8_t> params{customization.customization};
  if (customization.longPress) params.push_back(*customization.longPress);
  std::vector<std::uint8_t> answer;
  return sendRequestSync(12, params, answer, default_timeout, device_target);
}

// Event numbers are separate from request numbers: event 1 reports the noise cancellation status,
// while request 1 sets mute. The mutex stays locked while a listener runs, so a slow listener
// holds up other threads that need it.
void Feature0500iHeadsetAudio::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  const char* empty = nullptr;
  // This first switch both filters the event numbers and picks the log text, so an unknown event
  // returns silently even when its payload is empty.
  switch (function) {
    case 0: empty = "[Vortel++][Feature0500iHeadsetAudio::onEvent] Mute no payload\n"; break;
    case 1: empty = "[Vortel++][Feature0500iHeadsetAudio::onEvent] ANC status no payload\n"; break;
    case 3: empty = "[Vortel++][Feature0500iHeadsetAudio::onEvent] ANC customization no payload\n"; break;
    case 4: empty = "[Vortel++][Feature0500iHeadsetAudio::onEvent] SidetoneLevel no payload\n"; break;
    default: return;
  }
  // One check covers every case below, since they all read payload[0] or pass the payload to
  // customization_of, which needs a byte.
  if (payload.empty()) {
    vpp_log_error("%s", empty);
    return;
  }
  switch (function) {
    case 0:
      if (const auto& mute = m_callbacks.get<0>()) mute(payload[0] != 0);
      break;
    case 1:
      if (const auto& anc = m_callbacks.get<1>()) anc(payload[0]);
      break;
    case 3:
      if (const auto& customization = m_callbacks.get<2>()) customization(customization_of(payload));
      break;
    case 4:
      // The listener gets the raw byte, not the signed level that getSidetoneLevel works out: 0x13
      // arrives as 19, not -3.
      if (const auto& sidetone = m_callbacks.get<3>()) sidetone(payload[0]);
      break;
    default: break;
  }
}

bool Feature0501iHeadsetBtConnInfo::request(std::uint8_t function, const std::vector<std::uint8_t>& params,
                                            std::vector<std::uint8_t>& answer) {
  return sendRequestSync(function, params, answer, bridge_timeout, device_target);
}

// Shared by getConnectedDevice (function 1) and getPairedDevice (function 10). The index is sent
// as given, without comparing it with the device's count.
bool Feature0501iHeadsetBtConnInfo::host_entry(std::uint8_t function, std::uint8_t index,
                                               hardware_device::BluetoothAddress& address, BtHostType& type) {
  std::vector<std::uint8_t> answer;
  if (!request(function, {index}, answer) || answer.size() < host_entry_bytes) return false;
  type = host_type_of(answer[0]);
  // The address starts at offset 1, after the kind byte. In the active device answer and in the
  // events it starts at 0.
  address = address_at(answer, 1);
  return true;
}

bool Feature0501iHeadsetBtConnInfo::getConnectedDevice(std::uint8_t index, hardware_device::BluetoothAddress& address,
                                                       BtHostType& type) {
  return host_entry(1, index, address, type);
}

bool Feature0501iHeadsetBtConnInfo::getPairedDevice(std::uint8_t index, hardware_device::BluetoothAddress& address,
                                                    BtHostType& type) {
  return host_entry(10, index, address, type);
}

// Byte 1 of the answer is the length of the name and the text starts at byte 2. A length of 5
// therefore needs an answer of at least 7 bytes.
bool Feature0501iHeadsetBtConnInfo::getDeviceName(const hardware_device::BluetoothAddress& address, std::string& name) {
  std::vector<std::uint8_t> answer;
  if (!request(2, address_params(address), answer) || answer.size() < 2) return false;
  const std::size_t length = answer[1];
  // The length comes from the device, so it is compared with the bytes received before any text is
  // read. A truncated name fails instead of being shortened.
  if (answer.size() < 2 + length) return false;
  name = device_text(answer, 2, length);
  return true;
}

bool Feature0501iHeadsetBtConnInfo::getConnectionStatus(const hardware_device::BluetoothAddress& address, bool& connected) {
  std::vector<std::uint8_t> answer;
  if (!request(3, address_params(address), answer) || answer.empty()) return false;
  connected = answer[0] != 0;
  return true;
}

bool Feature0501iHeadsetBtConnInfo::getActiveAudioDevice(hardware_device::BluetoothAddress& address, std::uint8_t& status) {
  std::vector<std::uint8_t> answer;
  if (!request(4, {}, answer) || answer.size() < 7) return false;
  address = address_at(answer, 0);
  // The status follows the six address bytes, which is why seven bytes are required above.
  status = answer[6];
  return true;
}

// The answer holds the number in bytes 0 and 1, two single-byte version parts in bytes 2 and 3,
// and a 16-bit part in bytes 4 and 5.
bool Feature0501iHeadsetBtConnInfo::getVersionInfo(std::uint16_t& number, hardware_device::FirmwareVersion& version) {
  std::vector<std::uint8_t> answer;
  if (!request(6, {}, answer) || answer.size() < 6) return false;
  number = be16(answer, 0);
#ifdef HVX_FWU_BUILD
  version = hardware_device::FirmwareVersion(answer[2], answer[3], be16(answer, 4), hardware_device::Component::MAIN);
#else
  // This build's constructor takes one more optional argument before the component, which is left
  // empty here. The decoded fields are the same in both branches, so a layout change has to be
  // made in both.
  version = hardware_device::FirmwareVersion(answer[2], answer[3], be16(answer, 4), std::nullopt, hardware_device::Component::MAIN);
#endif
  return true;
}

bool Feature0501iHeadsetBtConnInfo::getA2dpMute(const hardware_device::BluetoothAddress& address, bool& muted) {
  std::vector<std::uint8_t> answer;
  if (!request(7, address_params(address), answer) || answer.empty()) return false;
  muted = answer[0] != 0;
  return true;
}

bool Feature0501iHeadsetBtConnInfo::setA2dpMute(const hardware_device::BluetoothAddress& address, bool muted) {
  auto params = address_params(address);
  // The flag goes after the address, which makes seven parameter bytes.
  params.push_back(muted ? 1 : 0);
  std::vector<std::uint8_t> answer;
  return request(8, params, answer);
}

bool Feature0501iHeadsetBtConnInfo::removePairedDevice(const hardware_device::BluetoothAddress& address) {
  std::vector<std::uint8_t> answer;
  return request(11, address_params(address), answer);
}

// Both events carry a six-byte address and one status byte. The length is checked before the
// listener, so a short event is logged even if nobody has subscribed.
void Feature0501iHeadsetBtConnInfo::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(m_callbacks.mutex());
  if (function == 0) {
    if (payload.size() < 7) {
      vpp_log_error("[Feature0501iHeadsetBtConnInfo] malformed device status event\n");
      return;
    }
    if (const auto& status = m_callbacks.get<0>()) status(address_at(payload, 0), payload[6] != 0);
  } else if (function == 1) {
    if (payload.size() < 7) {
      vpp_log_error("[Feature0501iHeadsetBtConnInfo] malformed audio status event\n");
      return;
    }
    // Unlike the connection flag of event 0, this status is passed on as the raw byte.
    if (const auto& audio = m_callbacks.get<1>()) audio(address_at(payload, 0), payload[6]);
  }
}

}  // namespace vortelpp
