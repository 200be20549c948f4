// The detection owner.
#include "detection/device_detection.hpp"

#include "detection/audio_detector.hpp"
#include "detection/bluetooth_detector.hpp"
#include "detection/hid_detector.hpp"
#include "detection/usb_detectors.hpp"
#include "common/util/log.h"
#include "platform/audio/audio_system.hpp"
#include "platform/hid/hid_service.hpp"
#include "platform/usb/usb_service.hpp"

namespace device_detection {
namespace {

// Ties the lifetime of the detectors to one object: the constructor starts them from the
// configuration and the destructor stops them in a fixed order. HID, USB and camera detection need
// a scheduler and stay absent without one, while Bluetooth and audio do not depend on that check.
// The Bluetooth detector is borrowed, so it is only told to start and stop notifying and must
// outlive this object.
class device_detection_linux final : public device_detection_base {
 public:
  device_detection_linux(const detection_config& config, const detection_services& services) : m_bluetooth(services.bluetooth) {
    hvx::util::log_info("[Device Detection] Create...");
    if (services.sched) {
      m_hid = HidClassDetector::create(config.hid, *services.sched, services.hid);
      m_usb = UsbClassDetector::create(config.usb, *services.sched, services.usb);
      m_camera = CameraDetector::create(config.camera, *services.sched, services.usb);
    }
    if (m_bluetooth) m_bluetooth->start_notifying(config.bluetooth);
    m_audio = std::make_unique<audio_detector>(config.audio, services.audio, services.usb);
  }

  ~device_detection_linux() override {
    hvx::util::log_info("[Device Detection] Destroy...");
    // create() may have returned null, or never been called, so each pointer is tested before use.
    if (m_hid) m_hid->deinit();
    m_hid.reset();
    if (m_usb) m_usb->deinit();
    m_usb.reset();
    if (m_camera) m_camera->deinit();
    m_camera.reset();
    if (m_bluetooth) m_bluetooth->stop_notifying();
    m_audio.reset();
  }

 private:
  std::unique_ptr<CameraDetector> m_camera;
  std::unique_ptr<HidClassDetector> m_hid;
  std::unique_ptr<UsbClassDetector> m_usb;
  std::unique_ptr<audio_detector> m_audio;
  // Not owned; null means Bluetooth detection is skipped.
  bluetooth_detector* m_bluetooth;
};

}  // namespace

detection_services platform_detection_services(scheduler& sched, bluetooth_detector* bluetooth) {
  // The values are positional and must follow the field order of detection_services. A detector
  // passed in wins over the process-wide instance.
  return {&sched, hvx::platform::hid::shared_hid_service(), hvx::platform::usb::shared_usb_service(),
          hvx::platform::audio::shared_audio_system(), bluetooth ? bluetooth : bluetooth_detector::instance()};
}

std::unique_ptr<device_detection_base> make_device_detection(const detection_config& config, const detection_services& services) {
  return std::make_unique<device_detection_linux>(config, services);
}

}  // namespace device_detection
