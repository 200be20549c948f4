// What the devices endpoint hands to device detection: per bus the match lists and the
// callbacks that take each record to the notification distributor. An empty callback
// reports nothing.
#pragma once

#include <functional>

#include "detection/records.hpp"

namespace device_detection {

template <typename Record>
struct detection_callbacks {
  std::function<void(const Record&)> arrival;
  std::function<void(const Record&)> removal;
};

struct bt_detection_config {
  bt_filter filter;
  detection_callbacks<bt_info> callbacks;
};

struct hid_detection_config {
  hid_filter filter;
  detection_callbacks<hid_info> callbacks;
};

// Camera part: listed cameras and excluded cameras; USB part: the same shape, where only the
// first list is read.
struct usb_detection_config {
  usb_filter filter;
  usb_filter excluded;
  detection_callbacks<usb_info> callbacks;
};

struct audio_detection_config {
  detection_callbacks<audio_info> callbacks;
};

struct detection_config {
  bt_detection_config bluetooth;
  hid_detection_config hid;
  usb_detection_config camera;
  usb_detection_config usb;
  audio_detection_config audio;
};

}  // namespace device_detection
