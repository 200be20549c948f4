// For tests: an emulator scenario with one device of each kind that detection reports (a camera,
// an auxiliary USB chip, a receiver's HID collection, a Bluetooth headset and its audio device),
// the filters that take each, and the reports they give, sorted.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detection/detection_config.hpp"

namespace device_detection::testing {

inline nlohmann::json every_kind_scenario() {
  return {{"devices",
           {{{"id", "cam"}, {"kind", "usb"}, {"vendor_id", 0x46d}, {"product_id", 0x085e}, {"ports", {1}}, {"product", "Cam"},
             {"serial", "C1"}, {"interfaces", {{{"class", 14}, {"subclass", 1}}}}},
            {{"id", "chip"}, {"kind", "usb"}, {"vendor_id", 0x46d}, {"product_id", 0x0a66}, {"ports", {2}}},
            {{"id", "rx"}, {"kind", "hid"}, {"vendor_id", 0x46d}, {"product_id", 0xc52b}, {"ports", {3}}, {"usages", {{0xff00, 1}}}},
            {{"id", "hs"}, {"kind", "bluetooth"}, {"address", "00-1B-66-AA-BB-CC"},
             {"pnp", {{"vendor_id", 0x46d}, {"product_id", 0x0a8f}}}},
            {{"id", "spk"}, {"kind", "audio"}, {"object_id", 61}, {"uid", "00-1B-66-AA-BB-CC:out"}, {"transport", "blue"},
             {"output_streams", 1}}}}};
}

inline void take_every_kind(detection_config& config) {
  config.hid.filter.add(0x46d, 0xc52b, 0xff00, 1);
  config.camera.filter.add(0x46d, 0x085e);
  config.usb.filter.add(0x46d, 0x0a66);
  config.bluetooth.filter.m_bt_devices.add(0x46d, 0x0a8f);
}

inline std::vector<std::string> every_kind_reports() {
  return {"+audio 61", "+bt 00-1B-66-AA-BB-CC", "+camera 01100000046d085e", "+hid 01300000046dc52bff000001",
          "+usb 01200000046d0a66"};
}

}  // namespace device_detection::testing
