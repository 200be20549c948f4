// A device node as a device layer reports it: registry-style properties under the names the
// detection code reads, plus the property sets of its ancestors. Also the one place that
// decides whether this process takes its devices from the kernel or from the device bus.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::platform {

struct device_node {
  std::uint64_t id = 0;  // non-zero and unique in this process while the node exists
  std::string path;      // the node's registry path (sysfs path natively, "bus:<kind>/<id>" on the bus)
  nlohmann::json properties = nlohmann::json::object();
  std::vector<nlohmann::json> ancestors;  // property objects of the parent nodes, nearest first
  std::string owner_path;  // for an interface node: the path of the device it belongs to
};

enum class device_backend { native, bus };

// The environment variable that names the device bus socket.
inline constexpr const char* device_bus_variable = "CADRO_DEVICE_BUS";

// Read once per process: the bus when CADRO_DEVICE_BUS names a socket, else the kernel.
device_backend chosen_device_backend();
std::string device_bus_socket_path();

// Asked now and then while a transfer waits for its device's answer: once it holds, the transfer
// ends at once as failed and its answer, should one come, is dropped (the transfer's owner no
// longer waits for its device: the device went, or the process is leaving). The device bus asks
// it; a transfer of the kernel ends by the kernel's own time-out and never asks.
using abandon_check = std::function<bool()>;

// A fresh node id; ids are never reused within a process.
std::uint64_t next_node_id();

}  // namespace hvx::platform
