// Backend choice and node ids.
#include "platform/devices/device_node.hpp"

#include <atomic>
#include <cstdlib>

namespace hvx::platform {

// Read at each call: a process (a test) may point at another emulator later on.
std::string device_bus_socket_path() {
  const char* value = std::getenv(device_bus_variable);
  return value ? value : "";
}

device_backend chosen_device_backend() {
  return device_bus_socket_path().empty() ? device_backend::native : device_backend::bus;
}

std::uint64_t next_node_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace hvx::platform
