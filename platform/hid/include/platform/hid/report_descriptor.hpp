// Reading a HID report descriptor, as a device sends it: the top-level collections (the usage
// pairs the HID layer reports per device) and the longest input, output and feature reports.
// The bytes come from the device, so every read stays within them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/device_node.hpp"

namespace hvx::platform::hid {

struct report_descriptor_info {
  std::vector<std::pair<int, int>> usage_pairs;  // (usage page, usage) of each top-level collection, in order
  int max_input_report_size = 0;                 // bytes, report id included when ids are used
  int max_output_report_size = 0;
  int max_feature_report_size = 0;
  bool uses_report_ids = false;
};

// nullopt, with the reason in `error`, for a descriptor that is cut short, nests wrongly or
// declares sizes past its own end; nothing of such a descriptor is used.
std::optional<report_descriptor_info> parse_report_descriptor(std::span<const std::uint8_t> bytes, std::string& error);

// Fills "DeviceUsagePairs" (each {"DeviceUsagePage","DeviceUsage"}), "PrimaryUsagePage",
// "PrimaryUsage" and the "Max...ReportSize" members of a HID node from its "ReportDescriptor";
// a bad descriptor is logged and adds nothing.
void complete_hid_properties(device_node& node);

}  // namespace hvx::platform::hid
