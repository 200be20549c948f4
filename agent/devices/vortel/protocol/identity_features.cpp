// Root, device information and device name.
#include "agent/devices/vortel/protocol/identity_features.h"

#include <cctype>
#include <cstdio>

#include "agent/devices/vortel/protocol/log.h"
#ifndef HVX_FWU_BUILD
#include "common/util/strings.h"
#include "common/util/utf8_text.h"
#endif

namespace vortelpp {

namespace {

// A device's text as messages may carry it (valid UTF-8), and held short for a log line (which
// shows it printable). The updater's build puts no text into a message and logs it whole: its
// log file shows every line printable too.
std::string valid_text(const std::string& text) {
#ifdef HVX_FWU_BUILD
  return text;
#else
  return hvx::util::valid_utf8(text);
#endif
}

std::string shown(const std::string& text) {
#ifdef HVX_FWU_BUILD
  return text;
#else
  return hvx::util::cut_text(text);
#endif
}

}  // namespace

// Calls function 0 of the root. On a failed request or an answer under three bytes, `info` keeps
// what the caller passed in; otherwise it takes the answer as it is, an index of 0 included.
bool Feature0000iRoot::getFeature(std::uint16_t featureId, FeatureInfo& info, int timeout) {
  std::vector<std::uint8_t> answer;
  // The feature id travels high byte first: 0x0101 goes out as 01 01, 0x0100 as 01 00.
  if (!sendRequestSync(0, {static_cast<std::uint8_t>(featureId >> 8), static_cast<std::uint8_t>(featureId & 0xFF)}, answer,
                       timeout, device_target)) {
    return false;
  }
  if (answer.size() < 3) {
    vpp_log_error("[Vortel++][Feature0000iRoot::getFeature] Wrong response size [%zu]\n", answer.size());
    return false;
  }
  info = {answer[0], answer[1], answer[2]};
  return true;
}

CommandError Feature0000iRoot::getProtocolVersion(std::uint8_t ping, std::uint8_t& echoed, int timeout) {
  std::vector<std::uint8_t> answer;
  CommandError error = CommandError::NoError;
  // `echoed` is written only for a full answer, so a caller that compares it with `ping` must
  // preset it to another value: a short answer still returns NoError.
  if (sendRequestSync(1, {ping}, answer, error, timeout, device_target) && answer.size() >= 3) echoed = answer[2];
  return error;
}

bool Feature0100iDeviceInfo::getHardwareInfo(HardwareInfo& info, int timeout) {
  std::vector<std::uint8_t> answer;
  // Byte 4 is the last one every answer must have; with less, `info` stays untouched.
  if (!sendRequestSync(0, {}, answer, timeout, device_target) || answer.size() < 5) return false;
  info.modelId = answer[0];
  info.secondByte = answer[1];
  info.word = be16(answer, 2);
  // Byte 4 packs two flags: 0x81 means the right one is primary and the device is locked, 0x80
  // locked alone.
  info.rightPrimary = answer[4] & 0x01;
  info.locked = (answer[4] & 0x80) != 0;
  // Shorter answers carry no count; nullopt keeps that apart from a reported count of 0.
  info.componentCount = answer.size() >= 9 ? std::optional<std::uint8_t>(answer[8]) : std::nullopt;
  return true;
}

// Reads major, minor, two build bytes, then optionally a length-prefixed branch and a type byte.
// `version` is assigned as a whole at the end, so a false return leaves it as it was.
bool Feature0100iDeviceInfo::getFirmwareVersion(std::optional<std::uint8_t> component,
                                                hardware_device::FirmwareVersion& version, int timeout) {
  using hardware_device::Component;
  std::vector<std::uint8_t> answer;
  std::vector<std::uint8_t> params;
  if (component) params.push_back(*component);
  const bool answered = sendRequestSync(1, params, answer, timeout, device_target);
  if (!answered || answer.size() < 4) {
    // A true return is therefore no proof of a version: callers must look for Component::UNKNOWN.
    // Component 0, or none, counts as the main firmware, and its failure is returned as false.
    if (component && *component != 0) {
      // One missing component must not end the reading of the others.
      vpp_log_warn("[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] Failure [%zu][%d]\n", answer.size(),
                          *component);
#ifdef HVX_FWU_BUILD
      version = hardware_device::FirmwareVersion(0, 0, std::nullopt, Component::UNKNOWN);
#else
      // Only the kind is set here; the other fields keep the values the caller passed in.
      version.component = Component::UNKNOWN;
#endif
      return true;
    }
    vpp_log_error("[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] Failure [%zu]\n", answer.size());
    return false;
  }
  const std::uint8_t major = answer[0];
  const std::uint8_t minor = answer[1];
  const std::uint8_t b2 = answer[2];
  const std::uint8_t b3 = answer[3];
  // The build is big-endian: bytes 01 2C give 1 * 256 + 44 = 300.
  const auto whole_build = static_cast<std::uint16_t>(b2 * 256 + b3);
  std::string branch;
  std::optional<std::uint8_t> type_byte;
  if (answer.size() > 4) {
    const std::size_t length = answer[4];
    // The size is at least 5 here, so the subtraction cannot wrap. A 10-byte answer has room for a
    // branch of up to 5 bytes.
    if (length > answer.size() - 5) {
      // A wrong length drops the branch and the type byte together, as the latter's place depends
      // on the length. What follows then runs as for an answer without a type.
      vpp_log_error("[Vortel++][Feature0100iDeviceInfo] Wrong branch size [%zu][%hhu]\n", answer.size(),
                           static_cast<std::uint8_t>(length));
    } else {
      branch.assign(answer.begin() + 5, answer.begin() + 5 + static_cast<std::ptrdiff_t>(length));
      std::string dump;
      if (!normalizeDeviceText(branch, dump)) {
        vpp_log_info("[Vortel++][Feature0100iDeviceInfo] Branch raw %s normalized %s\n", dump.c_str(), shown(branch).c_str());
      }
      branch = valid_text(branch);
      // The type byte comes right after the branch: in a 10-byte answer with a branch of 4, the
      // branch is bytes 5 to 8 and the type is byte 9.
      if (answer.size() > 5 + length) type_byte = answer[5 + length];
    }
  }
#ifdef HVX_FWU_BUILD
  // The updater's versions keep the whole build; a soft device's is shown as its two bytes.
  Component kind = Component::MAIN;
  if (type_byte) {
    // Only the low six bits name the kind, so 0x41 and 0x01 both mean a soft device.
    const int type = *type_byte & 0x3F;
    kind = type == 1 ? Component::SOFT_DEVICE : type == 0 ? Component::MAIN : Component::UNKNOWN;
  } else if (component) {
    vpp_log_error("[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] No v6 support [%zu][%d]\n", answer.size(),
                  *component);
    return false;
  }
  hardware_device::FirmwareVersion built(major, minor, whole_build, kind);
  built.set_branch(branch);
  version = built;
#else
  hardware_device::FirmwareVersion built;
  if (type_byte) {
    const int type = *type_byte & 0x3F;
    if (type == 1) {
      // A soft device keeps its two build bytes as separate numbers, where the other kinds join
      // them into one.
      built = {major, minor, b2, b3, Component::SOFT_DEVICE};
    } else {
      built = {major, minor, whole_build, std::nullopt, type == 0 ? Component::MAIN : Component::UNKNOWN};
    }
  } else {
    // Without a type byte the kind of a requested component cannot be told, so the call fails, for
    // component 0 as well. Only a request without an index may take the answer as the main
    // firmware.
    if (component) {
      vpp_log_error("[Vortel++][Feature0100iDeviceInfo::getFirmwareVersion] No v6 support [%zu][%d]\n", answer.size(),
                           *component);
      return false;
    }
    built = {major, minor, whole_build, std::nullopt, Component::MAIN};
  }
  built.branch = branch;
  version = built;
#endif
  return true;
}

bool Feature0100iDeviceInfo::getSerialNumber(std::string& serial, int timeout) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(2, {}, answer, timeout, device_target) || answer.empty()) return false;
  std::string text;
  // Byte 0 only tells whether a serial number follows; it is not used as a length. The text is the
  // whole rest, and the cut below removes padding from the first unprintable byte on. With byte 0
  // at zero the call succeeds with an empty serial.
  if (answer[0] != 0) text.assign(answer.begin() + 1, answer.end());
  std::string dump;
  if (!normalizeDeviceText(text, dump)) {
    vpp_log_info(
        "[Vortel++][Feature0100iDeviceInfo::getSerialNumber] Serial Number (raw representation: %s) normalized to: %s\n",
        dump.c_str(), shown(text).c_str());
  }
  serial = valid_text(text);
  return true;
}

bool Feature0100iDeviceInfo::factoryReset(const std::string& serial, int timeout) {
  std::vector<std::uint8_t> params;
  // With an empty serial the request goes out without parameters; otherwise the serial follows its
  // length byte. The answer's content is not looked at.
  if (!serial.empty()) {
    params.push_back(static_cast<std::uint8_t>(serial.size() & 0xFF));
    params.insert(params.end(), serial.begin(), serial.end());
  }
  std::vector<std::uint8_t> answer;
  return sendRequestSync(4, params, answer, timeout, device_target);
}

bool Feature0101iDeviceName::getName(std::string& name, std::uint8_t& maxLength) {
  std::vector<std::uint8_t> answer;
  if (!sendRequestSync(0, {}, answer, default_timeout, device_target)) return false;
  if (answer.size() < 2) {
    vpp_log_error("[Vortel++][Feature0101iDeviceName::getName] No payload\n");
    return false;
  }
  // Set before the name is checked, so a too small payload changes `maxLength` but leaves `name`
  // alone.
  maxLength = answer[0];
  const std::size_t length = answer[1];
  // Two leading bytes plus the name: a length of 4 needs at least 6 bytes, and surplus bytes are
  // ignored.
  if (answer.size() < length + 2) {
    vpp_log_error("[Vortel++][Feature0101iDeviceName::getName] Too small payload\n");
    return false;
  }
  name = device_text(answer, 2, length);
  return true;
}

bool Feature0101iDeviceName::setName(const std::string& name) {
  if (name.size() > static_cast<std::size_t>(max_name_length)) {
    vpp_log_error("[Vortel++][Feature0101iDeviceName::setName] Name too long [%zu]\n", name.size());
    return false;
  }
  std::vector<std::uint8_t> params;
  params.reserve(name.size() + 2);
  params.push_back(static_cast<std::uint8_t>(name.size() & 0xFF));
  params.insert(params.end(), name.begin(), name.end());
  // The closing zero is not counted in the length byte: "Desk" is sent as 04 44 65 73 6B 00.
  params.push_back(0x00);
  std::vector<std::uint8_t> answer;
  return sendRequestSync(1, params, answer, default_timeout, device_target);
}

bool Feature0101iDeviceName::getMaxNameLength(int& value) {
  CommandError error = CommandError::NoError;
  // The error code is dropped; callers learn only whether the value was read.
  return getInt(3, value, error);
}

void Feature0101iDeviceName::onEvent(std::uint8_t function, std::vector<std::uint8_t> payload) {
  // Held until this method returns, the callback's run included, so a slow subscriber holds up
  // whoever else needs this mutex.
  std::lock_guard lock(m_callback.mutex());
  if (function != 0 || !m_callback.is_set()) return;
  if (payload.empty()) {
    vpp_log_error("[Vortel++][Feature0101iDeviceName::onEvent] No payload\n");
    return;
  }
  const std::size_t length = payload[0];
  // The length byte itself takes one place, so a payload of 5 bytes can hold a name of at most 4.
  if (length >= payload.size()) {
    vpp_log_error("[Vortel++][Feature0101iDeviceName::onEvent] Too small payload\n");
    return;
  }
  const std::string name = device_text(payload, 1, length);
  vpp_log_info("[Vortel++][Feature0101iDeviceName::onEvent] New name [%s]\n", shown(name).c_str());
  m_callback.call(name);
}

// Does no range check: the caller must make sure that `from` + `length` lies within `bytes`, as
// getName and onEvent do before they call it.
std::string device_text(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length) {
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(from);
  return valid_text(std::string(first, first + static_cast<std::ptrdiff_t>(length)));
}

bool normalizeDeviceText(std::string& text, std::string& rawDump) {
  // The cast is needed because std::isprint is undefined for negative values, which a plain char
  // from 0x80 up can have.
  auto printable = [](char c) { return std::isprint(static_cast<unsigned char>(c)) != 0; };
  std::size_t cut = 0;
  while (cut < text.size() && printable(text[cut])) ++cut;
  // Nothing to cut, an empty text included; `rawDump` is then left untouched.
  if (cut == text.size()) return true;
  rawDump.clear();
  char entry[8];
  // The dump is made before the cut so that it shows the removed bytes too: 41 42 00 43 leaves
  // "AB" and dumps "0x41 0x42 0x0 0x43 ". An entry takes at most five characters and its
  // terminator, which fits the buffer.
  for (unsigned char byte : text) {
    std::snprintf(entry, sizeof entry, "0x%x ", byte);
    rawDump += entry;
  }
  text.resize(cut);
  return false;
}

}  // namespace vortelpp
