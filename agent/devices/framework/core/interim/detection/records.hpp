// Interim copy of the detection records' shape, used until the detection
// library is merged into this branch; only what the framework core reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace device_detection {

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
  std::vector<usb_device_id> m_devices;
};

class hid_filter {
 public:
  void add(std::int32_t vid, std::int32_t pid, std::int32_t usage_page, std::int32_t usage) {
    m_devices.push_back({vid, pid, usage_page, usage});
  }
  std::vector<hid_device_id> m_devices;
};

class usb_id_list {
 public:
  void add(std::int32_t vid, std::int32_t pid) { m_devices.push_back({vid, pid}); }
  std::vector<usb_device_id> m_devices;
};

class bt_filter {
 public:
  usb_id_list m_bt_devices;
  usb_id_list m_dynamic_rfcomm_devices;
  usb_id_list m_unreliable_enumeration_devices;
};

struct usb_parent {
  std::int32_t vendor_id = 0;
  std::int32_t product_id = 0;
  std::string native_id;
  std::string bcd_device;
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
};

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
  std::uint8_t type = 0;
};

}  // namespace device_detection
