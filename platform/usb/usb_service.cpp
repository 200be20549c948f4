// Backend choice and the interface nodes every backend derives the same way.
#include "platform/usb/usb_service.hpp"

#include <mutex>

#include "common/util/log.h"

namespace hvx::platform::usb {

// The backend is chosen on the first call and kept for the rest of the process; threads that
// arrive meanwhile wait for it. If making the service throws, the next call tries again.
std::shared_ptr<usb_service> shared_usb_service() {
  static std::once_flag once;
  static std::shared_ptr<usb_service> service;
  std::call_once(once, [] {
    service = chosen_device_backend() == device_backend::bus ? make_bus_usb_service(nullptr) : make_native_usb_service();
  });
  return service;
}

void add_interfaces(usb_device& device) {
  // Both lists are emptied first, so a repeated call replaces the earlier result, and a missing or
  // refused configuration leaves them empty.
  device.interfaces.clear();
  device.interface_descriptors.clear();
  if (device.configuration_descriptor.empty()) return;
  std::string error;
  auto parsed = parse_configuration(device.configuration_descriptor, error);
  if (!parsed) {
    util::log_error("[USB] configuration descriptor of [%s] skipped: %s\n", device.node.path.c_str(), error.c_str());
    return;
  }
  device.interface_descriptors = *parsed;
  const auto& p = device.node.properties;
  for (const auto& i : *parsed) {
    // Alternate settings stay in interface_descriptors, but only setting 0 becomes a node, so an
    // interface with several settings is listed once.
    if (i.alternate != 0) continue;
    device_node node;
    node.id = next_node_id();
    node.path = device.node.path + "/if" + std::to_string(i.number);
    node.owner_path = device.node.path;
    node.properties = {{"bInterfaceNumber", i.number},
                       {"bAlternateSetting", i.alternate},
                       {"bInterfaceClass", i.interface_class},
                       {"bInterfaceSubClass", i.interface_subclass},
                       {"bInterfaceProtocol", i.interface_protocol}};
    for (const char* key : {"idVendor", "idProduct", "locationID", "bcdDevice"})
      if (p.contains(key)) node.properties[key] = p[key];
    // Ancestors run from the nearest outwards: the device's own properties first, then the
    // device's ancestors in their order.
    node.ancestors.push_back(p);
    node.ancestors.insert(node.ancestors.end(), device.node.ancestors.begin(), device.node.ancestors.end());
    device.interfaces.push_back(std::move(node));
  }
}

}  // namespace hvx::platform::usb
