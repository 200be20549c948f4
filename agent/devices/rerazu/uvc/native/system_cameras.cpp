// Camera enumeration over the suite's USB device layer: every video-control interface
// of a present USB device becomes one record.
#include "platform/usb/usb_service.hpp"
#include "uvc/enumeration.h"
#include "uvc/logging.h"
#include "uvc/usb_platform.h"

namespace hvx::devices::uvc::util {
namespace {

// Turns USB device nodes into camera records. The system-wide entry point fetches the shared
// service and passes it to list_usb_cameras, which keeps the video-control interfaces and appends
// a record for each without clearing the list. Ids, name and serial come from the device node, the
// interface number from the interface node, so two matching interfaces of one device give two
// records that share the same ids.
constexpr int class_video = 14;
constexpr int subclass_video_control = 1;

// A missing key or a non-number gives the fallback, so a property of another type does not make
// get throw.
template <typename T>
T property(nlohmann::json const& properties, char const* key, T fallback) {
  auto const it = properties.find(key);
  if (it == properties.end() || !it->is_number()) return fallback;
  return it->get<T>();
}

std::string text_property(nlohmann::json const& properties, char const* key) {
  auto const it = properties.find(key);
  return it != properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool list_usb_cameras(platform::usb::usb_service& service, std::vector<camera_info>& out) {
  for (platform::usb::usb_device const& device : service.devices()) {
    for (platform::device_node const& node : device.interfaces) {
      auto const& p = node.properties;
      // The fallback of -1 matches neither constant, so an interface lacking either property is
      // skipped.
      if (property<int>(p, "bInterfaceClass", -1) != class_video ||
          property<int>(p, "bInterfaceSubClass", -1) != subclass_video_control) {
        continue;
      }
      camera_info info;
      info.vendor_id = property<std::uint16_t>(device.node.properties, "idVendor", 0xFFFF);
      info.product_id = property<std::uint16_t>(device.node.properties, "idProduct", 0xFFFF);
      auto const location = property<std::uint32_t>(device.node.properties, "locationID", 0xFFFFFFFF);
      info.name = text_property(device.node.properties, "kUSBProductString");
      info.native_id = native_id_hash(info.vendor_id, info.product_id, static_cast<int>(location));
      info.serial = text_property(device.node.properties, "kUSBSerialNumberString");
      // Must follow the native_id assignment, which supplies the substitute for a missing serial.
      if (info.serial.empty()) info.serial = info.native_id;
      UVC_LOG_DEBUG("hvx.uvc.util", "Name: %s, id: 0x%08x%04x%04x", info.name.c_str(), location, info.vendor_id,
                    info.product_id);
      info.handle = std::make_shared<usb_interface_handle>(device, property<int>(p, "bInterfaceNumber", 0));
      out.push_back(std::move(info));
    }
  }
  return true;
}

bool list_system_cameras(std::vector<camera_info>& out) {
  auto const service = platform::usb::shared_usb_service();
  // False means no service was available; a service with no cameras still gives true and appends
  // nothing.
  return service && list_usb_cameras(*service, out);
}

}  // namespace hvx::devices::uvc::util
