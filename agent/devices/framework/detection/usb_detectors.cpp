// USB and camera detectors over the USB device layer.
#include "detection/usb_detectors.hpp"

#include "common/util/features.h"
#include "common/util/log.h"

namespace device_detection {

using hvx::platform::device_node;
using hvx::platform::usb::usb_device;

namespace {
// The registry's general error, for a notification that cannot be registered.
constexpr unsigned general_error = 0xe00002bc;

// The flag's value, or the default when the process has no feature flags.
bool flag(const char* name, bool fallback) {
  const auto* flags = hvx::features::instance();
  return flags ? flags->get_bool(name, fallback) : fallback;
}
}  // namespace

usb_detector_base::usb_detector_base(const usb_detection_config& config, scheduler& sched,
                                     std::shared_ptr<hvx::platform::usb::usb_service> service)
    : m_scheduler(sched), m_service(std::move(service)) {
  m_notifier.set_callbacks(config.callbacks);
}

usb_detector_base::~usb_detector_base() { deinit(); }

bool usb_detector_base::start() {
  if (!m_service) {
    hvx::util::log_error("IONotificationPortCreate failure");
    return false;
  }
  std::weak_ptr<bool> alive = m_alive;
  // The watch first, then the present devices: a device that arrives in between is seen twice
  // and handled once.
  m_watch = m_service->watch(
      [this, alive](const usb_device& d) { m_scheduler.post([this, alive, d] { if (!alive.expired()) arrival(d); }); },
      [this, alive](const usb_device& d) { m_scheduler.post([this, alive, d] { if (!alive.expired()) removal(d); }); });
  if (!m_watch) {
    hvx::util::log_error("IOServiceAddMatchingNotification failure: [0x%08x]", general_error);
    return false;
  }
  for (const auto& d : m_service->devices()) arrival(d);
  return true;
}

void usb_detector_base::deinit() {
  m_watch.reset();
  m_alive = std::make_shared<bool>(true);  // tasks already posted find their token expired
  m_seen.clear();
  m_notifier.reset();
}

void usb_detector_base::arrival(const usb_device& device) {
  if (!m_seen.insert(device.node.id).second) return;
  handle_arrival(device);
}

void usb_detector_base::removal(const usb_device& device) {
  if (!m_seen.erase(device.node.id)) return;
  handle_removal(device);
}

UsbClassDetector::UsbClassDetector(const usb_detection_config& config, scheduler& sched,
                                   std::shared_ptr<hvx::platform::usb::usb_service> service)
    : usb_detector_base(config, sched, std::move(service)), m_filter(config.filter) {}

UsbClassDetector::~UsbClassDetector() { deinit(); }

std::unique_ptr<UsbClassDetector> UsbClassDetector::create(const usb_detection_config& config, scheduler& sched,
                                                           std::shared_ptr<hvx::platform::usb::usb_service> service) {
  std::unique_ptr<UsbClassDetector> detector(new UsbClassDetector(config, sched, std::move(service)));
  if (!detector->start()) return nullptr;
  return detector;
}

bool UsbClassDetector::recognize_device(const device_node& node) const {
  return m_filter.contains(read_number(node, {"idVendor"}).value_or(0), read_number(node, {"idProduct"}).value_or(0));
}

void UsbClassDetector::handle_arrival(const usb_device& device) {
  if (!recognize_device(device.node)) return;
  usb_info record;
  if (!fill_usb_info(device.node, record)) {
    hvx::util::log_error("fillDeviceInfo failure [%u]", static_cast<unsigned>(device.node.id));
    return;
  }
  m_notifier.add(record.native_id, record);
}

void UsbClassDetector::handle_removal(const usb_device& device) {
  if (!recognize_device(device.node)) return;
  std::string id = get_native_id(device.node);
  if (id.empty()) {
    hvx::util::log_error("getNativeId failure [%u]", static_cast<unsigned>(device.node.id));
    return;
  }
  m_notifier.remove(id);
}

CameraDetector::CameraDetector(const usb_detection_config& config, scheduler& sched,
                               std::shared_ptr<hvx::platform::usb::usb_service> service)
    : usb_detector_base(config, sched, std::move(service)),
      m_filter(config.filter),
      m_blacklist(config.excluded),
      m_blacklist_enabled(flag("camera_blacklist_enabled", true)),
      m_generic_enabled(flag("generic_cameras_enabled", true)) {}

CameraDetector::~CameraDetector() { deinit(); }

std::unique_ptr<CameraDetector> CameraDetector::create(const usb_detection_config& config, scheduler& sched,
                                                       std::shared_ptr<hvx::platform::usb::usb_service> service) {
  std::unique_ptr<CameraDetector> detector(new CameraDetector(config, sched, std::move(service)));
  if (!detector->start()) return nullptr;
  return detector;
}

bool CameraDetector::recognize_interface(const device_node& interface) const {
  if (read_number(interface, {"bInterfaceClass"}) != video_class ||
      read_number(interface, {"bInterfaceSubClass"}) != video_control_subclass)
    return false;
  std::int32_t vid = read_number(interface, {"idVendor"}).value_or(0);
  std::int32_t pid = read_number(interface, {"idProduct"}).value_or(0);
  if (m_filter.contains(vid, pid)) return true;
  if (!m_generic_enabled) return false;
  if (m_blacklist_enabled && m_blacklist.contains(vid, pid)) {
    hvx::util::log_warn("Camera with vid: 0x%04hx, pid: 0x%04hx is blacklisted", static_cast<unsigned short>(vid),
                        static_cast<unsigned short>(pid));
    return false;
  }
  return true;
}

void CameraDetector::handle_arrival(const usb_device& device) {
  for (const auto& interface : device.interfaces) {
    if (!recognize_interface(interface)) continue;
    usb_info record;
    if (!fill_usb_info(device.node, record)) {
      hvx::util::log_error("fillDeviceInfo failure [%u]", static_cast<unsigned>(device.node.id));
      continue;
    }
    record.service = io_service_handle(interface);
    m_notifier.add(record.native_id, record);
  }
}

void CameraDetector::handle_removal(const usb_device& device) {
  for (const auto& interface : device.interfaces) {
    if (!recognize_interface(interface)) continue;
    std::string id = get_native_id(interface);
    if (id.empty()) {
      hvx::util::log_error("getNativeId failure [%u]", static_cast<unsigned>(interface.id));
      continue;
    }
    m_notifier.remove(id);
  }
}

}  // namespace device_detection
