// Match lists of the detectors.
#include "detection/records.hpp"

namespace device_detection {

// Answers what the detectors' match lists contain, by a linear scan of the entries. In the USB
// filter a listed product of 0 matches any product of that vendor, while the plain id list needs
// both numbers equal. The HID filter returns sets, so repeated entries collapse.
bool usb_filter::contains(std::int32_t vid, std::int32_t pid) const {
  for (const auto& d : m_devices)
    if (d.vid == vid && (d.pid == pid || d.pid == 0)) return true;
  return false;
}

bool usb_id_list::contains(std::int32_t vid, std::int32_t pid) const {
  for (const auto& d : m_devices)
    if (d.vid == vid && d.pid == pid) return true;
  return false;
}

std::set<std::pair<std::int32_t, std::int32_t>> hid_filter::products() const {
  std::set<std::pair<std::int32_t, std::int32_t>> result;
  for (const auto& d : m_devices) result.insert({d.vid, d.pid});
  return result;
}

std::set<std::pair<std::int32_t, std::int32_t>> hid_filter::listed_usages(std::int32_t vid, std::int32_t pid) const {
  std::set<std::pair<std::int32_t, std::int32_t>> result;
  // An entry without a positive page and usage adds nothing here, though products() still lists
  // it.
  for (const auto& d : m_devices)
    if (d.vid == vid && d.pid == pid && d.usage_page > 0 && d.usage > 0) result.insert({d.usage_page, d.usage});
  return result;
}

}  // namespace device_detection
