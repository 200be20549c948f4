// The friendly-name and configuration-change features.
#include "agent/devices/vexo/protocol/shared_settings_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

bool Feature0007DeviceFriendlyName::getFriendlyNameLen(std::uint8_t& length, std::uint8_t& max_length, std::uint8_t& third,
                                                       int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 3, error, timeout_ms)) {
    log_error(
        "[VEXO][Feature0007DeviceFriendlyName::getFriendlyNameLen] - Request failed with error code: %d, response size: %zu\n",
        error, reply.size());
    return false;
  }
  length = reply[0];
  max_length = reply[1];
  third = reply[2];
  return true;
}

bool Feature0007DeviceFriendlyName::getFriendlyName(std::string& name, std::uint8_t& max_length, int timeout_ms) {
  std::uint8_t length = 0, maximum = 0, third = 0;
  const bool read = getFriendlyNameLen(length, maximum, third, timeout_ms);
  if (read) max_length = maximum;
  if (!read || maximum < length) {
    log_error("[VEXO][Feature0007DeviceFriendlyName::getFriendlyName] - Get name length error!\n");
    return false;
  }
  std::string collected;
  std::size_t offset = 0;
  bool done = false;
  while (!done && offset < length) {
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    if (!request(1, {static_cast<std::uint8_t>(offset)}, reply, 2, error, timeout_ms)) {
      log_error(
          "[VEXO][Feature0007DeviceFriendlyName::getFriendlyName] - Request failed with error code: %d, response size: %zu\n",
          error, reply.size());
      return false;
    }
    if (reply[0] != offset || reply[1] == 0) {
      log_error("[VEXO][Feature0007DeviceFriendlyName::getFriendlyName] - Response for index %d error!\n",
                static_cast<int>(offset));
      return false;
    }
    offset += wire::take_name_chunk(reply, 1, offset, length, collected, done);
  }
  name = collected;
  device().setFriendlyName(collected);
  return true;
}

bool Feature0007DeviceFriendlyName::setFriendlyName(const std::string& name, int timeout_ms) {
  std::uint8_t length = 0, maximum = 0, third = 0;
  if (!getFriendlyNameLen(length, maximum, third, timeout_ms) || maximum < length) {
    log_error("[VEXO][Feature0007DeviceFriendlyName::setFriendlyName] - Get name length error!\n");
    return false;
  }
  if (name.empty() || name.size() > maximum) {
    log_error("[VEXO][Feature0007DeviceFriendlyName::setFriendlyName] - Name length error!\n");
    return false;
  }
  std::size_t offset = 0;
  while (offset < name.size()) {
    std::vector<std::uint8_t> parameters(16, 0);
    parameters[0] = static_cast<std::uint8_t>(offset);
    const std::size_t count = std::min(chunk, name.size() - offset);
    for (std::size_t i = 0; i < count; ++i) parameters[1 + i] = static_cast<std::uint8_t>(name[offset + i]);
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    if (!request(3, parameters, reply, 1, error, timeout_ms)) {
      log_error(
          "[VEXO][Feature0007DeviceFriendlyName::setFriendlyName] - Request failed with error code: %d, response size: %zu\n",
          error, reply.size());
      return false;
    }
    if (reply[0] == 0) {
      log_error("[VEXO][Feature0007DeviceFriendlyName::setFriendlyName] - Response error!\n");
      return false;
    }
    offset += count;
  }
  device().setFriendlyName(name);
  return true;
}

void Feature0007DeviceFriendlyName::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {3, 4}, 4))
    log_info("[VEXO] Feature0007DeviceFriendlyName::onExternalResponse - Response with unknown id: %d\n", function);
}

bool Feature0020ConfigChange::getConfigurationCookie(std::uint16_t& cookie, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature0020ConfigChange::getConfigurationCookie] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  cookie = wire::be16(reply, 0);
  return true;
}

bool Feature0020ConfigChange::setConfigurationCookie(std::uint16_t cookie, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {wire::high(cookie), wire::low(cookie)}, reply, 2, error, timeout_ms)) {
    log_error("[VEXO][Feature0020ConfigChange::setConfigurationCookie] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (wire::be16(reply, 0) != cookie) {
    log_error("[VEXO][Feature0020ConfigChange::setConfigurationCookie] Wrong response: %d:%d\n", cookie, wire::be16(reply, 0));
    return false;
  }
  return true;
}

bool Feature0020ConfigChange::getPersistentCookie(std::uint8_t slot, std::vector<std::uint8_t>& cookie, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {slot}, reply, 2, error, timeout_ms) || reply.size() > 16) {
    log_error("[VEXO][Feature0020ConfigChange::getPersistentCookie] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  if (reply[0] != slot) {
    log_error("[VEXO][Feature0020ConfigChange::getPersistentCookie] Wrong response: %d:%d\n", slot, reply[0]);
    return false;
  }
  cookie.assign(reply.begin() + 1, reply.end());
  return true;
}

bool Feature0020ConfigChange::setPersistentCookie(std::uint8_t slot, const std::vector<std::uint8_t>& cookie,
                                                  int timeout_ms) {
  if (cookie.empty() || cookie.size() > max_cookie) {
    log_error("[VEXO][Feature0020ConfigChange::setPersistentCookie] Wrong size for persistent cookie: %zu\n", cookie.size());
    return false;
  }
  std::vector<std::uint8_t> sent;
  sent.reserve(1 + cookie.size());
  sent.push_back(slot);
  sent.insert(sent.end(), cookie.begin(), cookie.end());
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(3, sent, reply, sent.size(), error, timeout_ms)) {
    log_error("[VEXO][Feature0020ConfigChange::setPersistentCookie] Request failed with error code: %d response size: %zu\n",
              error, reply.size());
    return false;
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (reply[i] != sent[i]) {
      log_error("[VEXO][Feature0020ConfigChange::setPersistentCookie] Wrong response: %d:%d at index: %zu\n", sent[i], reply[i],
                i);
      return false;
    }
  }
  return true;
}

void Feature0020ConfigChange::onExternalResponse(std::uint8_t function) {
  if (!notifyExternalChange(function, {1, 3}, 3))
    log_warn("[VEXO][Feature0020ConfigChange::onExternalResponse] Response with unknown id: %d\n", function);
}

}  // namespace vexo
