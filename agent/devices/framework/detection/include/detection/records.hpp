// The records by which device detection describes what it finds, copied by value from the
// detectors to every device family, and the match lists the detectors are configured with.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/device_node.hpp"

namespace device_detection {

// Shared ownership of one platform device node (the registry object a record stands for).
// Copies share the node; an empty handle reads as service 0 and orders before every other.
class io_service_handle {
 public:
  io_service_handle() = default;
  explicit io_service_handle(hvx::platform::device_node node)
      : m_node(std::make_shared<const hvx::platform::device_node>(std::move(node))) {}

  std::uint64_t service() const { return m_node ? m_node->id : 0; }
  const hvx::platform::device_node* node() const { return m_node.get(); }
  explicit operator bool() const { return m_node != nullptr; }

  friend bool operator==(const io_service_handle& a, const io_service_handle& b) { return a.service() == b.service(); }
  friend auto operator<=>(const io_service_handle& a, const io_service_handle& b) { return a.service() <=> b.service(); }

 private:
  std::shared_ptr<const hvx::platform::device_node> m_node;
};

struct usb_device_id {
  std::int32_t vid = 0;
  std::int32_t pid = 0;
};

struct hid_device_id {
  std::int32_t vid = 0;
  std::int32_t pid = 0;
  std::int32_t usage_page = 0;
  std::int32_t usage = 0;
};

class usb_filter {
 public:
  void add(std::int32_t vid, std::int32_t pid) { m_devices.push_back({vid, pid}); }
  // An entry with pid 0 matches every product of its vendor.
  bool contains(std::int32_t vid, std::int32_t pid) const;
  std::vector<usb_device_id> m_devices;
};

class hid_filter {
 public:
  void add(std::int32_t vid, std::int32_t pid, std::int32_t usage_page, std::int32_t usage) {
    m_devices.push_back({vid, pid, usage_page, usage});
  }
  // The distinct (vid, pid) pairs, ordered by vid then pid.
  std::set<std::pair<std::int32_t, std::int32_t>> products() const;
  // The distinct (usage page, usage) pairs listed for one product, both greater than 0.
  std::set<std::pair<std::int32_t, std::int32_t>> listed_usages(std::int32_t vid, std::int32_t pid) const;
  std::vector<hid_device_id> m_devices;
};

// An exact list of (vid, pid): no wildcard.
class usb_id_list {
 public:
  void add(std::int32_t vid, std::int32_t pid) { m_devices.push_back({vid, pid}); }
  bool contains(std::int32_t vid, std::int32_t pid) const;
  std::vector<usb_device_id> m_devices;
};

class bt_filter {
 public:
  bool is_supported(std::int32_t vid, std::int32_t pid) const { return m_bt_devices.contains(vid, pid); }
  bool needs_rfcomm_channel(std::int32_t vid, std::int32_t pid) const { return m_dynamic_rfcomm_devices.contains(vid, pid); }
  bool has_unreliable_enumeration(std::int32_t vid, std::int32_t pid) const {
    return m_unreliable_enumeration_devices.contains(vid, pid);
  }
  usb_id_list m_bt_devices;
  usb_id_list m_dynamic_rfcomm_devices;
  usb_id_list m_unreliable_enumeration_devices;
};

// One ancestor of a detected device, nearest first.
struct usb_parent {
  std::int32_t vendor_id = 0;
  std::int32_t product_id = 0;
  std::string native_id;   // without usage part
  std::string bcd_device;  // release text such as "01.10", empty when none
};

struct usb_info {
  std::int32_t vendor_id = -1;
  std::int32_t product_id = -1;
  std::int32_t location_id = -1;
  std::string path;
  std::string serial_number;
  std::string native_id;
  std::vector<usb_parent> parents;
  std::string bcd_device;
  std::string product_name;
  io_service_handle service;  // a camera's video-control interface; empty for a plain USB device
};

// One top-level collection of a HID device.
struct hid_info {
  std::int32_t vendor_id = -1;
  std::int32_t product_id = -1;
  std::string path;
  std::string serial_number;
  std::string native_id;
  std::int32_t usage_page = -1;
  std::int32_t usage = -1;
  bool is_ble = false;
  std::string container_id;
  std::vector<usb_parent> parents;
  io_service_handle service;
};

struct bt_info {
  std::int32_t vendor_id = -1;
  std::int32_t product_id = -1;
  std::string MAC_address;
  std::uint8_t bt_channel = 0;
  bool initial_enumeration = false;
  std::string container_id;
};

struct audio_info {
  std::string id;
  std::string container_id;
  std::uint8_t type = 0;  // 1 input only, 2 output only, 5 both
};

}  // namespace device_detection
