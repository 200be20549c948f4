// The device identifier of the update subsystem: a device's vendor and product id and a
// suffix (a serial number, a component), as firmware controllers and device families key
// their devices; and the one form of a Bluetooth address.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace hvx::devices {

// The vendor id and the product id each as four upper-case hexadecimal digits (a negative
// id leaves its part empty), then the suffix, joined by "_".
inline std::string make_device_id(int vendor_id, int product_id, const std::string& suffix) {
  auto hex = [](int id) {
    if (id < 0) return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
    return std::string(text);
  };
  return hex(vendor_id) + "_" + hex(product_id) + "_" + suffix;
}

}  // namespace hvx::devices

namespace hvx::util {

// "aa-bb-cc-dd-ee-ff" and "aa:bb:..." alike become "AA:BB:CC:DD:EE:FF".
inline std::string format_bt_address(const std::string& address) {
  std::string out = address;
  for (auto& c : out) {
    if (c == '-') c = ':';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace hvx::util
