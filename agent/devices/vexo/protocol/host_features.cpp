// Host switching and hosts information.
#include "agent/devices/vexo/protocol/host_features.h"

#include "agent/devices/vexo/protocol/wire.h"
#include "common/util/log.h"

namespace vexo {

using hvx::util::log_error;
using hvx::util::log_warn;

bool Feature1814ChangeHost::getHostInfo(std::uint8_t& host_count, std::uint8_t& current_host, bool& flag, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 3, error, timeout_ms)) {
    log_error("[VEXO][Feature1814ChangeHost::getHostInfo] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  host_count = reply[0];
  current_host = reply[1];
  flag = wire::bit(reply[2], 0);
  return true;
}

bool Feature1814ChangeHost::setCurrentHost(std::uint8_t host, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(1, {host}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1814ChangeHost::setCurrentHost] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1814ChangeHost::getCookies(std::vector<std::uint8_t>& cookies, int timeout_ms) {
  std::uint8_t count = 0;
  std::uint8_t current = 0;
  bool flag = false;
  if (!getHostInfo(count, current, flag, timeout_ms)) {
    log_error("[VEXO][Feature1814ChangeHost::getCookies] Reading hosts count failed\n");
    return false;
  }
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(2, {}, reply, count, error, timeout_ms)) {
    log_error("[VEXO][Feature1814ChangeHost::getCookies] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  cookies.assign(reply.begin(), reply.begin() + count);
  return true;
}

bool Feature1814ChangeHost::setCookie(std::uint8_t host, std::uint8_t cookie, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!sendRequestSync(3, {host, cookie}, reply, error, timeout_ms)) {
    log_error("[VEXO][Feature1814ChangeHost::setCookie] Request failed with error code: %d\n", error);
    return false;
  }
  return true;
}

bool Feature1814ChangeHost::getCapabilities(bool& flag, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(4, {}, reply, 1, error, timeout_ms)) {
    log_error("[VEXO][Feature1814ChangeHost::getCapabilities] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  flag = wire::bit(reply[0], 0);
  return true;
}

void Feature1814ChangeHost::subscribe(HostChangeCallback on_host_change, ExternalCallback on_external_change) {
  std::lock_guard held(m_mutex);
  m_on_host_change = std::move(on_host_change);
  m_on_external_change = std::move(on_external_change);
}

void Feature1814ChangeHost::onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {
  if (function != 0) {
    log_warn("[VEXO][Feature1814ChangeHost::onEvent] Unknown event with id: %d\n", function);
    return;
  }
  std::lock_guard held(m_mutex);
  if (!m_on_host_change) return;
  if (payload.size() < 2) {
    log_error("[VEXO][Feature1814ChangeHost::onEvent] Wrong format for change host event\n");
    return;
  }
  m_on_host_change(payload[0], payload[1]);
}

void Feature1814ChangeHost::onExternalResponse(std::uint8_t function) {
  if (function > 4) {
    log_warn("[VEXO][Feature1814ChangeHost::onExternalResponse] Response with unknown id: %d\n", function);
    return;
  }
  if (function != 1 && function != 3) return;
  std::lock_guard held(m_mutex);
  if (m_on_external_change) m_on_external_change();
}

bool Feature1815HostsInfo::getFeatureInfo(std::uint8_t& current_host, std::uint8_t& host_count, Capabilities& capabilities,
                                          int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(0, {}, reply, 4, error, timeout_ms)) {
    log_error("[VEXO][Feature1815HostsInfo::getFeatureInfo] Request failed with error code: %d, response size: %zu\n", error,
              reply.size());
    return false;
  }
  for (int i = 0; i < 5; ++i) capabilities[static_cast<std::size_t>(i)] = wire::bit(reply[0], i);
  for (int i = 0; i < 4; ++i) capabilities[static_cast<std::size_t>(5 + i)] = wire::bit(reply[1], i);
  host_count = reply[2];
  current_host = reply[3];
  return true;
}

bool Feature1815HostsInfo::getHostInfo(std::uint8_t host, bool& paired, std::uint8_t& byte2, std::uint8_t& byte3,
                                       std::uint8_t& name_length, std::uint8_t& byte5, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(1, {host}, reply, 6, error, timeout_ms)) {
    log_error("[VEXO][Feature1815HostsInfo::getHostInfo] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != host) {
    log_error("[VEXO][Feature1815HostsInfo::getHostInfo] Response contains wrong host index: %d\n", reply[0]);
    return false;
  }
  paired = wire::bit(reply[1], 0);
  byte2 = reply[2];
  byte3 = reply[3];
  name_length = reply[4];
  byte5 = reply[5];
  return true;
}

bool Feature1815HostsInfo::getHostFriendlyName(std::uint8_t host, std::string& name, int timeout_ms) {
  bool paired = false;
  std::uint8_t byte2 = 0, byte3 = 0, length = 0, byte5 = 0;
  if (!getHostInfo(host, paired, byte2, byte3, length, byte5, timeout_ms)) {
    log_error("[VEXO][Feature1815HostsInfo::getHostFriendlyName] Get name length error\n");
    return false;
  }
  if (!paired) {
    name.clear();
    return true;
  }
  std::string collected;
  std::size_t at = 0;  // the byte index of the next chunk
  bool done = false;
  while (!done && at < length) {
    std::vector<std::uint8_t> reply;
    CommandError error = command_error::None;
    if (!request(3, {host, static_cast<std::uint8_t>(at)}, reply, 3, error, timeout_ms)) {
      log_error("[VEXO][Feature1815HostsInfo::getHostFriendlyName] Request GetHostFriendlyName failed with error code: %d, "
                "response size: %zu\n",
                error, reply.size());
      return false;
    }
    if (reply[0] != host) {
      log_error("[VEXO][Feature1815HostsInfo::getHostFriendlyName] Response GetHostFriendlyName contains wrong host index: "
                "%d\n",
                reply[0]);
      return false;
    }
    if (reply[1] != at) {
      log_error("[VEXO][Feature1815HostsInfo::getHostFriendlyName] Response GetHostFriendlyName contains wrong byte index: "
                "%d\n",
                reply[1]);
      return false;
    }
    if (reply[2] == 0) {
      log_error("[VEXO][Feature1815HostsInfo::getHostFriendlyName] Response GetHostFriendlyName contains wrong chunk for byte "
                "index: %d\n",
                static_cast<int>(at));
      return false;
    }
    at += wire::take_name_chunk(reply, 2, at, length, collected, done);
  }
  name = collected;
  return true;
}

bool Feature1815HostsInfo::getHostOsVersion(std::uint8_t host, std::uint8_t& os_type, std::uint8_t& os_version,
                                            std::uint16_t& os_revision, std::uint16_t& os_build, int timeout_ms) {
  std::vector<std::uint8_t> reply;
  CommandError error = command_error::None;
  if (!request(7, {host}, reply, 7, error, timeout_ms)) {
    log_error("[VEXO][Feature1815HostsInfo::getHostOsVersion] Request failed with error code: %d response size: %zu\n", error,
              reply.size());
    return false;
  }
  if (reply[0] != host) {
    log_error("[VEXO][Feature1815HostsInfo::getHostOsVersion] Response contains wrong host index: %d\n", reply[0]);
    return false;
  }
  os_type = reply[1];
  os_version = reply[2];
  os_revision = wire::be16(reply, 3);
  os_build = wire::be16(reply, 5);
  return true;
}

}  // namespace vexo
