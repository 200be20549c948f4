// The audio detector: watches the audio device list and reports Bluetooth and USB audio
// devices with the container id that ties them to the product's other interfaces (the
// lower-cased Bluetooth address, or the USB location in hex). Its scans run on the audio
// layer's notification thread under the guard's mutex, so the callbacks are called there.
#pragma once

#include <memory>
#include <mutex>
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
  void scan();
  std::string usb_container_id(const std::string& uid);

  std::set<std::uint32_t> m_last_scan;
  detection_notifier<audio_info> m_notifier;
  std::shared_ptr<hvx::platform::audio::audio_system> m_audio;
  std::shared_ptr<hvx::platform::usb::usb_service> m_usb;
  hvx::platform::watch_ptr m_listener;
};

}  // namespace device_detection
