// The USB device strings of a sound card, as the USB layer reads them from sysfs: the sound
// server names a card by its sysfs folder, below the USB interface and device that hold it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hvx::platform::audio {

struct usb_strings {
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// Walks up from the folder to the first one that is a USB device (it has an "idVendor" file)
// and reads its "manufacturer", "product" and "serial" files (a missing one reads empty);
// nullopt when no folder above is a USB device.
std::optional<usb_strings> usb_strings_above(const std::filesystem::path& folder);

}  // namespace hvx::platform::audio
