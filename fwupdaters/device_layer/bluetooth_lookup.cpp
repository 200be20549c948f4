// The service-record lookups of the Vortel updater's Bluetooth targets.
#include <chrono>
#include <future>
#include <memory>

#include "common/util/fwu_clock.h"
#include "hardware_device/bluetooth_device.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hardware_device {

namespace bt = hvx::platform::bluetooth;

namespace {

// Finds a classic Bluetooth device by address and reads its serial port channel or its vendor and
// product ids from the system's cached records. The channel lookup first runs an SDP query and
// waits for it to succeed; the id lookup starts no query. Both then poll the cache with this
// pause, and leave their outputs untouched when they return false.
constexpr auto look_pause = std::chrono::milliseconds(500);

bt::classic_device_ptr device_of(const std::string& address) {
  auto system = bt::shared_bluetooth_system();
  auto classic = system ? system->classic() : nullptr;
  return classic ? classic->device_with_address(address) : nullptr;
}

// The end of one SDP query: true when it ended with status 0; the first result stays.
class SDPQueryAsyncCallback {
 public:
  void sdpQueryComplete(int status) {
    // A promise takes one value and throws on a second, so a repeated completion is dropped here.
    std::call_once(m_once, [&] { m_completed.set_value(status == 0); });
  }
  bool waitForCompletion(int seconds) {
    // A promise gives out its future once, so call this once per object.
    auto result = m_completed.get_future();
    if (result.wait_for(hvx::fwu::clock::scaled(std::chrono::seconds(seconds))) != std::future_status::ready) return false;
    return result.get();
  }

 private:
  std::once_flag m_once;
  std::promise<bool> m_completed;
};

}  // namespace

bool get_bt_channel_id(const std::string& address, std::uint8_t& channel) {
  auto device = device_of(address);
  if (!device) return false;
  // The query's callback shares ownership, so a completion that comes after the wait has timed out
  // still finds a live promise.
  auto callback = std::make_shared<SDPQueryAsyncCallback>();
  if (device->perform_sdp_query([callback](int status) { callback->sdpQueryComplete(status); }) != 0) return false;
  if (!callback->waitForCompletion(10)) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (auto found = device->cached_serial_port_channel()) {
      channel = *found;
      return true;
    }
    hvx::fwu::clock::sleep_for(look_pause);
  }
  return false;
}

bool get_vid_pid(const std::string& address, std::uint16_t& vid, std::uint16_t& pid) {
  auto device = device_of(address);
  if (!device) return false;
  // Sixty looks half a second apart make about 30 seconds before giving up.
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (auto record = device->cached_pnp_information()) {
      // A negative id becomes 0; the cast keeps the low 16 bits of others.
      vid = static_cast<std::uint16_t>(record->vendor_id < 0 ? 0 : record->vendor_id);
      pid = static_cast<std::uint16_t>(record->product_id < 0 ? 0 : record->product_id);
      return true;
    }
    hvx::fwu::clock::sleep_for(look_pause);
  }
  return false;
}

}  // namespace hardware_device
