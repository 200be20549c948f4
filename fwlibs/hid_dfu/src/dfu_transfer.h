// The DFU 1.1 side of libHidDfu: finding a device by its target, its DFU interface and
// functional descriptor, the class requests and the download.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/usb_service.hpp"

namespace hid_dfu {

struct target {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string serial;
};

// What a DFU interface says of itself.
struct dfu_interface {
  int number = 0;
  int protocol = 0;  // 1 run-time, 2 DFU mode
  std::uint8_t attributes = 0;
  std::uint16_t detach_timeout_ms = 0;
  std::uint16_t transfer_size = 0;
};

// The device of the target, or at a location when one is given; with its DFU interface.
struct found_device {
  hvx::platform::usb::usb_device device;
  dfu_interface dfu;
  std::uint32_t location = 0;
  std::uint16_t bcd_device = 0;
};

// The device of the target's ids and serial; with `also_in_dfu_mode` and a serial, else one of
// the target's vendor and serial whose DFU interface is in DFU mode (protocol 2).
std::optional<found_device> find_device(hvx::platform::usb::usb_service& usb, const target& t, bool also_in_dfu_mode);
std::optional<found_device> find_at(hvx::platform::usb::usb_service& usb, std::uint32_t location, int protocol);

using log_line = std::function<void(const std::string&)>;

// Runs a whole download of `payload` into the device; one of the library's result codes.
int download(hvx::platform::usb::usb_service& usb, const found_device& device, const std::vector<std::uint8_t>& payload,
             const std::function<void(int)>& progress, const log_line& log);

}  // namespace hid_dfu
