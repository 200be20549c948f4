// The cameras the daemon drives: the maker's vendor id and, per product id, the class that
// decides the HID collection of the vendor interface, the home control, relative pan/tilt and how
// the firmware version is read.
#pragma once

#include <cstdint>
#include <vector>

#include "hvx/usb/usb_id.hpp"

namespace hvx::keen_frame::fennrick {

inline constexpr std::uint16_t FennrickVendorId = 0x2b9a;

enum class ModelClass {
  HomeH1,   // home control; vendor HID on 0xFF00/1
  HomeH2,   // home control and relative pan/tilt; vendor HID on 0xFF90, any usage
  Quiet,    // no home control, no firmware line; vendor HID on 0xFF00/1
  Unknown,  // any HID collection; a warning instead of the firmware line
};

struct ModelRow {
  std::uint16_t product_id;
  ModelClass model_class;
};

// The quiet models are the webcam catalog's auto-framing cameras whose framing settings live in
// the app-settings unit; the two home models have no catalogued camera yet, and their ids are
// the ones the emulated camera and the tests use.
const std::vector<ModelRow>& ModelTable();
ModelClass ClassOf(UsbId id);
bool HasHomeControl(UsbId id);
bool HasRelativePanTilt(UsbId id);
// The usage page and usage of the vendor HID interface; 0 is any.
std::uint16_t HidUsagePage(UsbId id);
std::uint16_t HidUsage(UsbId id);

}  // namespace hvx::keen_frame::fennrick
