// Detectors of a device's return after its reboot: each check answers whether the device is
// back, taking about a second when it is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/audio/audio_system.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"
#include "platform/usb/usb_service.hpp"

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

// The audio, USB and Bluetooth services the detectors watch: those given (a test's own, on its
// emulator), or the process's when null.
void use_detector_services(std::shared_ptr<hvx::platform::audio::audio_system> audio,
                           std::shared_ptr<hvx::platform::usb::usb_service> usb,
                           std::shared_ptr<hvx::platform::bluetooth::classic_service> classic);

enum class audio_type { none = 0, mic_and_speaker = 1, mic = 2, speaker = 3 };

// "Mic and speaker", "Mic", "Speaker"; "Unknown" for none and any other value.
std::string audio_type_to_string(audio_type type);
// From the device's input and output streams.
audio_type to_audio_type(std::uint32_t device);
// The device's transport code; 0 when it cannot be read.
std::uint32_t get_transport(std::uint32_t device);
// Every audio device id; empty (reported on stderr) when the list cannot be read.
std::set<std::uint32_t> get_audio_devices();
// About a second on the updater's scaled clock.
void wait_a_second();

// Notices the platform's threads post for the polling thread, which handles them in order.
class notice_queue {
 public:
  void post(std::function<void()> notice);
  // Handles the oldest notice; false when there was none.
  bool handle_one();
  // Handles every notice, also those that handling posts.
  void drain();

 private:
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_notices;
};

// The audio device list: arrivals and removals of ids against the known set, found by
// enumerating when the list changes.
class audio_monitor {
 public:
  ~audio_monitor();
  std::function<void(std::uint32_t)> on_arrival;
  std::function<void(std::uint32_t)> on_removal;
  // Listens to the list (each change prints "audio notification" and calls the callback on
  // the audio layer's thread) and enumerates once; a listener that cannot be added is reported.
  void start(std::function<void()> on_notification);
  void stop() { m_listener.reset(); }
  void enumerate();

 private:
  hvx::platform::watch_ptr m_listener;
  std::set<std::uint32_t> m_known;
};

std::unique_ptr<device_detector> create_bridged_audio_detector(const AdapterBridgeObserver* observer);
std::unique_ptr<device_detector> create_wired_audio_detector(const hid_info& info);
std::unique_ptr<device_detector> create_dongle_audio_detector(const hid_info& info);
std::unique_ptr<device_detector> create_wireless_audio_detector(const std::string& address);
// The first 17 characters of the audio device's unique id (its Bluetooth address); empty when
// the id is shorter or cannot be read (reported).
std::string bluetooth_address_of_uid(std::uint32_t device);
// Equal after upper case and "-" read as ":".
bool same_bluetooth_address(const std::string& a, const std::string& b);

}  // namespace hvx
