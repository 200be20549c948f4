// The interfaces through which device arrivals and removals reach the family
// managers. The notification distributor calls them under the device
// manager's lock, one notification at a time; an observer must not report to
// the distributor from inside a delivery, nor wait there for a worker that
// registers or unregisters device routes (both need that lock).
#pragma once

#include <string>

#include "common/util/non_copyable.h"
#include "detection/records.hpp"

namespace hvx::devices {

// An auxiliary USB chip of a Vortel dock (usb_auxiliary_chip.h); the
// framework only passes it on.
struct usb_auxiliary_chip;

class hid_observer : private hvx::util::non_copyable {
 public:
  virtual ~hid_observer() = default;
  virtual void on_hid_arrival(int kind, const device_detection::hid_info& info) = 0;
  virtual void on_hid_removal(int kind, const device_detection::hid_info& info) = 0;
};

class bt_observer : private hvx::util::non_copyable {
 public:
  virtual ~bt_observer() = default;
  virtual void on_bt_arrival(int kind, const device_detection::bt_info& info) = 0;
  virtual void on_bt_removal(int kind, const device_detection::bt_info& info) = 0;
};

class camera_observer : private hvx::util::non_copyable {
 public:
  virtual ~camera_observer() = default;
  virtual void on_camera_arrival(int kind, const device_detection::usb_info& info) = 0;
  virtual void on_camera_removal(int kind, const device_detection::usb_info& info) = 0;
};

class usb_observer : private hvx::util::non_copyable {
 public:
  virtual ~usb_observer() = default;
  virtual void on_usb_arrival(int kind, const device_detection::usb_info& info) = 0;
  virtual void on_usb_removal(int kind, const device_detection::usb_info& info) = 0;
};

class audio_observer : private hvx::util::non_copyable {
 public:
  virtual ~audio_observer() = default;
  virtual void on_audio_arrival(const device_detection::audio_info& info) = 0;
  virtual void on_audio_removal(const device_detection::audio_info& info) = 0;
};

// Headsets linked to one of the maker's headset receivers.
class audio_dongle_observer : private hvx::util::non_copyable {
 public:
  struct linked_device_info;  // the receiver family's record
  virtual ~audio_dongle_observer() = default;
  virtual void linked_audio_device_arrival(const linked_device_info& info) = 0;
  virtual void linked_audio_device_removal(const std::string& id) = 0;
};

// Devices paired to a Vexo receiver.
class vexo_dongle_observer : private hvx::util::non_copyable {
 public:
  struct linked_device_info;  // the receiver family's record
  virtual ~vexo_dongle_observer() = default;
  virtual void linked_vexo_device_arrival(const linked_device_info& info) = 0;
  virtual void linked_vexo_device_removal(const std::string& id) = 0;
};

// Receivers that serve as auxiliary chips of a headset dock.
class auxiliary_dongle_observer : private hvx::util::non_copyable {
 public:
  virtual ~auxiliary_dongle_observer() = default;
  virtual void dongle_as_auxiliary_device_arrival(const usb_auxiliary_chip& chip) = 0;
  virtual void dongle_as_auxiliary_device_removal(const std::string& id) = 0;
};

// Peripherals bridged through a Vortel headset.
class bridge_observer : private hvx::util::non_copyable {
 public:
  struct linked_device_info;  // the Vortel family's record
  virtual ~bridge_observer() = default;
  virtual void bridged_device_arrival(const linked_device_info& info) = 0;
  virtual void bridged_device_removal(const linked_device_info& info) = 0;
};

}  // namespace hvx::devices
