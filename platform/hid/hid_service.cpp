// Choosing the HID backend once per process.
#include "platform/hid/hid_service.hpp"

#include <mutex>

namespace hvx::platform::hid {

std::shared_ptr<hid_service> shared_hid_service() {
  static std::once_flag once;
  static std::shared_ptr<hid_service> service;
  std::call_once(once, [] {
    service = chosen_device_backend() == device_backend::bus ? make_bus_hid_service(nullptr) : make_native_hid_service();
  });
  return service;
}

}  // namespace hvx::platform::hid
