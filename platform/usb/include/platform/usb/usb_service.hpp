// The USB device layer: present USB devices with their interfaces and topology, hot-plug, and
// handles that carry control and bulk transfers. One backend per process, chosen at start-up:
// the kernel's devices (libusb-1.0) or the device bus.
//
// Device node properties: "idVendor", "idProduct", "locationID" (bus number in the top byte,
// one nibble per port), "bcdDevice", "bDeviceClass", "kUSBSerialNumberString",
// "kUSBProductString", "kUSBVendorString". Interface nodes add "bInterfaceNumber",
// "bAlternateSetting", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol" to their
// device's "idVendor", "idProduct" and "locationID"; their first ancestor is their device.
// Root hubs are not listed, neither as devices nor as ancestors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/devices/device_node.hpp"
#include "platform/devices/watch.hpp"
#include "platform/usb/descriptors.hpp"

namespace hvx::platform::bus {
class client;
}

namespace hvx::platform::usb {

enum class usb_speed { low = 0, full = 1, high = 2, super = 3, super_plus = 4, unknown = 5 };

struct usb_device {
  device_node node;
  std::vector<device_node> interfaces;  // alternate setting 0 of each interface, in descriptor order
  std::vector<interface_descriptor> interface_descriptors;  // every interface and alternate, with class-specific descriptors
  std::vector<std::uint8_t> device_descriptor;
  std::vector<std::uint8_t> configuration_descriptor;
  usb_speed speed = usb_speed::unknown;
};

// The setup packet of a control transfer.
struct control_request {
  std::uint8_t request_type = 0;  // bmRequestType; bit 7 set: device to host
  std::uint8_t request = 0;       // bRequest
  std::uint16_t value = 0;        // wValue
  std::uint16_t index = 0;        // wIndex
  std::uint16_t length = 0;       // wLength
  bool device_to_host() const { return request_type & 0x80; }
};

enum class transfer_status { success, stall, error };

struct transfer_result {
  transfer_status status = transfer_status::error;
  std::size_t length = 0;  // bytes moved (also those of a transfer that timed out part way)
  std::string error;       // for status error
  int error_code = 0;      // errno value of a failed transfer (EPIPE for a stall), where known
  // The libusb error code of a failed transfer (LIBUSB_ERROR_PIPE for a stall), 0 for success;
  // the bus gives PIPE for a stall, TIMEOUT for an answer that did not come in time and IO for
  // any other error, so that callers word a failure the same on both backends.
  int libusb_code = 0;
  bool ok() const { return status == transfer_status::success; }
};

inline constexpr std::chrono::milliseconds default_transfer_timeout{1000};

class usb_device_handle {
 public:
  virtual ~usb_device_handle() = default;
  // `data` holds at least setup.length bytes: what is sent for host-to-device requests, where
  // the answer goes for device-to-host ones (result.length bytes of it). A stalled endpoint 0
  // gives transfer_status::stall.
  virtual transfer_result control_transfer(const control_request& setup, std::span<std::uint8_t> data,
                                           std::chrono::milliseconds timeout = default_transfer_timeout) = 0;
  // Endpoint bit 7 set: reads up to data.size() bytes; clear: writes data.
  virtual transfer_result bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                        std::chrono::milliseconds timeout = default_transfer_timeout) = 0;
  virtual bool clear_halt(std::uint8_t endpoint, std::string& error) = 0;
  virtual bool claim_interface(int number, std::string& error) = 0;
  virtual void release_interface(int number) = 0;
  // Selects an alternate setting of a claimed interface; the bus has no alternate settings to
  // switch and takes every one.
  virtual bool set_alternate_setting(int number, int alternate, std::string& error) { return true; }
  virtual usb_speed speed() const = 0;
};

class usb_service {
 public:
  using device_callback = std::function<void(const usb_device&)>;
  virtual ~usb_service() = default;

  virtual std::vector<usb_device> devices() = 0;
  // Arrivals and removals from now on, on the backend's thread; a removal carries the device as it arrived.
  virtual watch_ptr watch(device_callback arrival, device_callback removal) = 0;
  // Opens the device of a device node or of an interface node; null with the reason otherwise.
  virtual std::unique_ptr<usb_device_handle> open(const device_node& node, std::string& error) = 0;
  // Takes over a device that the operating system handed out as a file descriptor
  // (libusb_wrap_sys_device), fills `device` from what the device itself reports, and opens it.
  // Null with the libusb error code otherwise; the bus has no system devices
  // (LIBUSB_ERROR_NOT_SUPPORTED, -12).
  virtual std::unique_ptr<usb_device_handle> wrap_system_device(long system_device, usb_device& device,
                                                                int& libusb_code) {
    libusb_code = -12;
    return nullptr;
  }
  // Why no device can be listed now (no connection to the device bus: the emulator not reached
  // yet, or its reader thread refused), so that an empty listing tells nothing of the devices;
  // empty when the listing stands for them.
  virtual std::string unreachable() { return {}; }
};

std::shared_ptr<usb_service> shared_usb_service();
std::shared_ptr<usb_service> make_native_usb_service();
std::shared_ptr<usb_service> make_bus_usb_service(std::shared_ptr<bus::client> client);

// Fills the interface nodes and descriptors of a device from its configuration descriptor;
// a configuration that does not hold together is logged and gives no interfaces.
void add_interfaces(usb_device& device);

}  // namespace hvx::platform::usb
