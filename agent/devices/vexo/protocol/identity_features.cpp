// FirmwareInfo and DeviceNameType.
#include "agent/devices/vexo/protocol/identity_features.h"

#include <cstdio>
#include <cstdlib>

#include "agent/devices/vexo/protocol/wire.h"
#include "agent/devices/vexo/protocol/log.h"

namespace vexo {

using plog::log_error;
using plog::log_info;

bool Feature0003FirmwareInfo::getDeviceInfo(std::uint8_t& entity_count, std::uint32_t& unit_id,
                                            std::uint8_t& extended_model_id, bool& serial_number_supported,
                                            int timeout_ms, std::uint16_t* model_id) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 15, error, timeout_ms)) {
    log_error(VEXO_FEATURE_LOG "[Feature0003FirmwareInfo::getDeviceInfo] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  entity_count = reply[0];
  unit_id = wire::be32(reply, 1);
  extended_model_id = reply[13];
  serial_number_supported = wire::bit(reply[14], 0);
  if (model_id) *model_id = wire::be16(reply, 7);
  return true;
}

bool Feature0003FirmwareInfo::getSerialNumber(std::string& serial_number, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {}, reply, 1, error, timeout_ms)) {
    log_error(VEXO_FEATURE_LOG "[Feature0003FirmwareInfo::getSerialNumber] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  std::string text(reply.begin(), reply.end());
  std::size_t end = 0;
  while (end < reply.size() && wire::printable(reply[end])) ++end;
  if (end < reply.size()) {
    text.resize(end);
    std::string raw;
    char byte_text[8];
    for (std::uint8_t byte : reply) {
      std::snprintf(byte_text, sizeof byte_text, "0x%x ", byte);
      raw += byte_text;
    }
    log_info(VEXO_FEATURE_LOG "[Feature0003FirmwareInfo] Serial Number (raw representation: %s) normalized to: %s\n", raw.c_str(),
             text.c_str());
  }
  serial_number = text;
  return true;
}

hardware_device::FirmwareVersion Feature0003FirmwareInfo::decodeEntityVersion(const std::vector<std::uint8_t>& reply,
                                                                              hardware_device::Component component) {
  std::string prefix;
  for (std::size_t i = 1; i <= 3; ++i) prefix += wire::printable(reply[i]) ? static_cast<char>(reply[i]) : ' ';
  char number[5];
  char build[5];
  std::snprintf(number, sizeof number, "%02X%02X", reply[4], reply[5]);
  std::snprintf(build, sizeof build, "%02X%02X", reply[6], reply[7]);
  std::string major_text(number, 2);
  const std::string minor_text(number + 2, 2);
  // A "U<digit> " prefix carries the hundreds of the major number.
  if (prefix.size() == 3 && prefix[0] == 'U' && prefix[1] >= '0' && prefix[1] <= '9' && prefix[2] == ' ')
    major_text.insert(major_text.begin(), prefix[1]);
  const auto major = static_cast<std::uint8_t>(std::atoi(major_text.c_str()));
  const auto minor = static_cast<std::uint8_t>(std::atoi(minor_text.c_str()));
  const auto build_value =
      static_cast<std::uint16_t>(256 * std::atoi(std::string(build, 2).c_str()) + std::atoi(std::string(build + 2, 2).c_str()));
#ifdef HVX_FWU_BUILD
  // The updater's version keeps the build as its two decoded bytes and the prefix as its text.
  hardware_device::FirmwareVersion version(major, minor, static_cast<std::uint8_t>(build_value >> 8),
                                           static_cast<std::uint8_t>(build_value & 0xFF),
                                           component == hardware_device::Component::MAIN ? 0 : static_cast<std::uint8_t>(component));
  version.set_text(prefix);
#else
  hardware_device::FirmwareVersion version(major, minor, build_value, std::nullopt, component);
  version.branch = prefix;
#endif
  return version;
}

bool Feature0003FirmwareInfo::getFwTypeVersion(std::uint8_t firmware_type, hardware_device::FirmwareVersion& version,
                                               int timeout_ms) {
  std::uint8_t count = 0;
  std::uint32_t unit_id = 0;
  std::uint8_t model = 0;
  bool serial = false;
  if (!getDeviceInfo(count, unit_id, model, serial, timeout_ms) || count == 0) return false;
  // The framework's component numbers; the SoftDevice is entity type 5.
  const auto component = firmware_type == 0   ? hardware_device::Component::MAIN
                         : firmware_type == 5 ? hardware_device::Component::SOFT_DEVICE
                                              : hardware_device::Component::UNKNOWN;
  std::optional<hardware_device::FirmwareVersion> found;
  for (std::uint8_t entity = 0; entity < count; ++entity) {
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    if (!request(1, {entity}, reply, 8, error, timeout_ms)) {
      log_error(VEXO_FEATURE_LOG "[Feature0003FirmwareInfo::getFwTypeVersion] Request failed with error code: %d response size: %zu\n",
                error, reply.size());
      return false;
    }
    if ((reply[0] & 0x0F) != firmware_type) continue;
    const bool flag = reply.size() > 8 && wire::bit(reply[8], 0);
    if (found && !flag) continue;
    found = decodeEntityVersion(reply, component);
    if (flag) break;
  }
  if (!found) return false;
  version = *found;
  return true;
}

bool Feature0003FirmwareInfo::getMainEntities(std::vector<Entity>& entities, int timeout_ms) {
  std::uint8_t count = 0;
  std::uint32_t unit_id = 0;
  std::uint8_t model = 0;
  bool serial = false;
  if (!getDeviceInfo(count, unit_id, model, serial, timeout_ms)) return false;
  std::vector<Entity> found;
  for (std::uint8_t entity = 0; entity < count; ++entity) {
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    if (!request(1, {entity}, reply, 9, error, timeout_ms)) {
      log_error(VEXO_FEATURE_LOG "[Feature0003FirmwareInfo::getMainEntities] Request failed with error code: %d response size: %zu\n",
                error, reply.size());
      return false;
    }
    if ((reply[0] & 0x0F) == 0) found.push_back({wire::bit(reply[8], 0), entity});
  }
  entities.insert(entities.end(), found.begin(), found.end());
  return true;
}

bool Feature0005DeviceNameType::getDeviceNameCount(std::uint8_t& length, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 1, error, timeout_ms)) {
    log_error(VEXO_FEATURE_LOG "[Feature0005DeviceNameType::getDeviceNameCount] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  length = reply[0];
  return true;
}

bool Feature0005DeviceNameType::getDeviceType(std::uint8_t& type, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {}, reply, 1, error, timeout_ms)) {
    log_error(VEXO_FEATURE_LOG "[Feature0005DeviceNameType::getDeviceType] Request failed with error code: %d, response size: %zu\n",
              error, reply.size());
    return false;
  }
  type = reply[0];
  return true;
}

bool Feature0005DeviceNameType::getDeviceName(std::string& name, int timeout_ms) {
  std::uint8_t length = 0;
  if (!getDeviceNameCount(length, timeout_ms) || length == 0) {
    log_error(VEXO_FEATURE_LOG "[Feature0005DeviceNameType::getDeviceName] Get name length error!\n");
    return false;
  }
  std::string collected;
  std::size_t offset = 0;
  bool done = false;
  while (!done && offset < length) {
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    if (!request(1, {static_cast<std::uint8_t>(offset)}, reply, 1, error, timeout_ms)) {
      log_error(VEXO_FEATURE_LOG "[Feature0005DeviceNameType::getDeviceName] Request failed with error code: %d, response size: %zu\n",
                error, reply.size());
      return false;
    }
    if (reply[0] == 0) {
      log_error(VEXO_FEATURE_LOG "[Feature0005DeviceNameType::getDeviceName] Response for index %d error!\n", static_cast<int>(offset));
      return false;
    }
    offset += wire::take_name_chunk(reply, 0, offset, length, collected, done);
  }
  name = collected;
  return true;
}

}  // namespace vexo
