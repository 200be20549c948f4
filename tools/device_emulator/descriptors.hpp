// Descriptors the emulator builds from a scenario entry when the entry gives no raw bytes:
// USB device, configuration and string descriptors and a HID report descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::emulator {

using bytes = std::vector<std::uint8_t>;

bytes usb_device_descriptor(const nlohmann::json& entry);
// The entry's "configuration_descriptor" when given, else one built from its "interfaces".
bytes usb_configuration_descriptor(const nlohmann::json& entry);
// String descriptor 0 (languages) or the text of index 1 manufacturer, 2 product, 3 serial.
bool usb_string_descriptor(const nlohmann::json& entry, int index, bytes& out);
// The answer to a standard GET_DESCRIPTOR (wValue: type in the high byte, index in the low one):
// device, configuration or string descriptor; false for one the entry does not hold.
bool usb_standard_descriptor(const nlohmann::json& entry, std::uint16_t value, bytes& out);

// The entry's "report_descriptor" when given, else one application collection per entry of
// "usages", each with its own report id (1, 2, ...) and "report_size" bytes of input and output.
bytes hid_report_descriptor(const nlohmann::json& entry);

}  // namespace hvx::emulator
