// Native ids and the readers that turn a platform device node's properties into detection
// records, with the same keys, fallbacks and normalisation as the original registry readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detection/records.hpp"

namespace device_detection {

// location (8), vid (4), pid (4) in lower-case hex, then usage page (4) and usage (4) when
// both are greater than 0; widths are minimums.
std::string get_native_id(std::int32_t vid, std::int32_t pid, std::int32_t location, std::int32_t usage_page,
                          std::int32_t usage);
// From a node's vid, pid and location; empty when any of the three cannot be read.
std::string get_native_id(const hvx::platform::device_node& node);

// A number property as a 32-bit signed value, trying the keys in order.
std::optional<std::int32_t> read_number(const hvx::platform::device_node& node, std::initializer_list<const char*> keys);
// A text property; nullopt when absent or not a text.
std::optional<std::string> read_string(const hvx::platform::device_node& node, const char* key);
std::int32_t get_number_property_value(const hvx::platform::device_node& node, const char* key, std::int32_t default_value);

// "bcdDevice" as two digits, a point and two digits ("01.10"); empty when absent.
std::string release_text(const nlohmann::json& properties);

// A serial number as the USB records carry it: upper case, without a leading "0X".
std::string normalised_usb_serial(std::string serial);
bool fill_usb_info(const hvx::platform::device_node& node, usb_info& record);
void make_hid_infos(const hvx::platform::device_node& node, std::vector<hid_info>& list);
bool collect_usb_parents(const hvx::platform::device_node& node, std::vector<usb_parent>& list, std::int32_t child_location);

// The upper-casing of detection cache keys.
std::string upper_case(std::string text);

}  // namespace device_detection
