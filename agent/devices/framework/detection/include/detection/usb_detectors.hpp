// The USB detector (whole USB devices of the listed products, such as a headset's auxiliary
// chips) and the camera detector (USB video cameras, by their video-control interface). Both
// report usb_info records through their notifier on the scheduler's thread; devices already
// present are reported before create() returns.
#pragma once

#include <memory>
#include <set>

#include "detection/detection_notifier.hpp"
#include "detection/scheduler.hpp"
#include "platform/usb/usb_service.hpp"

namespace device_detection {

// What both detectors share: the platform watch, the hop onto the scheduler and the notifier.
class usb_detector_base {
 public:
  virtual ~usb_detector_base();
  usb_detector_base(const usb_detector_base&) = delete;
  usb_detector_base& operator=(const usb_detector_base&) = delete;
  // Stops the detector: no more reports, the cache is dropped without removals.
  void deinit();

 protected:
  usb_detector_base(const usb_detection_config& config, scheduler& sched, std::shared_ptr<hvx::platform::usb::usb_service> service);
  bool start();
  virtual void handle_arrival(const hvx::platform::usb::usb_device& device) = 0;
  virtual void handle_removal(const hvx::platform::usb::usb_device& device) = 0;

  detection_notifier<usb_info> m_notifier;

 private:
  void arrival(const hvx::platform::usb::usb_device& device);
  void removal(const hvx::platform::usb::usb_device& device);

  scheduler& m_scheduler;
  std::shared_ptr<hvx::platform::usb::usb_service> m_service;
  hvx::platform::watch_ptr m_watch;
  std::set<std::uint64_t> m_seen;  // node ids handled, so a device announced twice is handled once
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class UsbClassDetector final : public usb_detector_base {
 public:
  // Null when the detector cannot start (logged).
  static std::unique_ptr<UsbClassDetector> create(const usb_detection_config& config, scheduler& sched,
                                                  std::shared_ptr<hvx::platform::usb::usb_service> service);
  ~UsbClassDetector() override;

 private:
  UsbClassDetector(const usb_detection_config& config, scheduler& sched, std::shared_ptr<hvx::platform::usb::usb_service> service);
  bool recognize_device(const hvx::platform::device_node& node) const;
  void handle_arrival(const hvx::platform::usb::usb_device& device) override;
  void handle_removal(const hvx::platform::usb::usb_device& device) override;

  usb_filter m_filter;
};

class CameraDetector final : public usb_detector_base {
 public:
  static constexpr int video_class = 14;
  static constexpr int video_control_subclass = 1;

  // Reads "camera_blacklist_enabled" and "generic_cameras_enabled" (default true) once, here.
  static std::unique_ptr<CameraDetector> create(const usb_detection_config& config, scheduler& sched,
                                                std::shared_ptr<hvx::platform::usb::usb_service> service);
  ~CameraDetector() override;

 private:
  CameraDetector(const usb_detection_config& config, scheduler& sched, std::shared_ptr<hvx::platform::usb::usb_service> service);
  bool recognize_interface(const hvx::platform::device_node& interface) const;
  void handle_arrival(const hvx::platform::usb::usb_device& device) override;
  void handle_removal(const hvx::platform::usb::usb_device& device) override;

  usb_filter m_filter;
  usb_filter m_blacklist;
  bool m_blacklist_enabled = true;
  bool m_generic_enabled = true;
};

}  // namespace device_detection
