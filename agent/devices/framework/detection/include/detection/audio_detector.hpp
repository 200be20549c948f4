// The audio detector: watches the audio device list and reports Bluetooth and USB audio
// devices with the container id that ties them to the product's other interfaces (the
// lower-cased Bluetooth address, or the USB location in hex). Its scans run on the audio
// layer's notification thread under the guard's mutex, so the callbacks are called there; a USB
// audio device reported before its USB device moves to the USB device's location on the USB
// layer's thread when that device comes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "common/util/callback_guard.h"
#include "detection/detection_notifier.hpp"
#include "platform/audio/audio_system.hpp"
#include "platform/usb/usb_service.hpp"

namespace device_detection {

class audio_detector : public hvx::util::enable_context_from_this<audio_detector> {
 public:
  audio_detector(const audio_detection_config& config, std::shared_ptr<hvx::platform::audio::audio_system> audio,
                 std::shared_ptr<hvx::platform::usb::usb_service> usb);
  ~audio_detector();
  audio_detector(const audio_detector&) = delete;
  audio_detector& operator=(const audio_detector&) = delete;

 private:
  // A USB audio device's product and serial texts, from its UID.
  struct usb_identity {
    std::string product;
    std::string serial;
  };
  // Reported under its unit id because its USB device was not there yet.
  struct unit_id_record {
    usb_identity identity;
    audio_info record;
  };

  void scan();
  static std::optional<usb_identity> usb_identity_of(const std::string& uid);
  std::optional<std::string> usb_location(const usb_identity& identity);
  void on_usb_arrival(const hvx::platform::usb::usb_device& device);

  std::set<std::uint32_t> m_last_scan;
  detection_notifier<audio_info> m_notifier;
  std::map<std::uint32_t, unit_id_record> m_by_unit_id;
  std::shared_ptr<hvx::platform::audio::audio_system> m_audio;
  std::shared_ptr<hvx::platform::usb::usb_service> m_usb;
  hvx::platform::watch_ptr m_listener;
  hvx::platform::watch_ptr m_usb_watch;
};

}  // namespace device_detection
