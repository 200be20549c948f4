// Detectors of a device's return after its reboot: each check answers whether the device is
// back, taking about a second when it is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace hardware_device {
class HIDDevice;
}

namespace hvx {

class AdapterBridgeObserver;

class device_detector {
 public:
  virtual ~device_detector() = default;
  virtual bool check_arrival() = 0;
};

struct hid_info {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::string serial;
};

std::unique_ptr<device_detector> create_bridged_audio_detector(const AdapterBridgeObserver* observer);
std::unique_ptr<device_detector> create_wired_audio_detector(const hid_info& info);
std::unique_ptr<device_detector> create_dongle_audio_detector(const hid_info& info);
// None while the Bluetooth transport is not built: a Bluetooth target never gets this far.
std::unique_ptr<device_detector> create_wireless_audio_detector(const std::string& address);

}  // namespace hvx
