// Deliveries of the notification distributor. The dispatchers run each task
// at once on the reporting thread under the device manager's lock, so the
// tasks may hold references to the reported records.
#include "agent/devices/framework/core/notification_distributor.h"

#include "common/util/log.h"

namespace hvx::master {

namespace dd = device_detection;

notification_distributor::notification_distributor(const product_catalog& catalog) : catalog_(catalog) {}

void notification_distributor::set_dispatchers(dispatcher arrival, dispatcher removal) {
  arrival_ = std::move(arrival);
  removal_ = std::move(removal);
}

void notification_distributor::dispatch(const dispatcher& to, std::function<void()> task) {
  if (!to) {
    // Reports before a device manager exists have nobody to reach.
    hvx::util::log_error("device notification without a dispatcher dropped\n");
    return;
  }
  to(std::move(task));
}

void notification_distributor::os_reported_hid_arrival(const dd::hid_info& info) {
  arrival([this, &info] {
    const int kind = catalog_.find_hid_interface(info);
    for (auto* o : hid_) o->on_hid_arrival(kind, info);
  });
}

void notification_distributor::os_reported_hid_removal(const dd::hid_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_hid_interface(info);
    for (auto* o : hid_) o->on_hid_removal(kind, info);
  });
}

void notification_distributor::os_reported_bt_arrival(const dd::bt_info& info) {
  arrival([this, &info] {
    const int kind = catalog_.find_bluetooth_kind(info);
    for (auto* o : bt_) o->on_bt_arrival(kind, info);
  });
}

void notification_distributor::os_reported_bt_removal(const dd::bt_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_bluetooth_kind(info);
    for (auto* o : bt_) o->on_bt_removal(kind, info);
  });
}

void notification_distributor::os_reported_camera_arrival(const dd::usb_info& info) {
  arrival([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : camera_) o->on_camera_arrival(kind, info);
  });
}

void notification_distributor::os_reported_camera_removal(const dd::usb_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : camera_) o->on_camera_removal(kind, info);
  });
}

void notification_distributor::os_reported_usb_arrival(const dd::usb_info& info) {
  arrival([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : usb_) o->on_usb_arrival(kind, info);
  });
}

void notification_distributor::os_reported_usb_removal(const dd::usb_info& info) {
  removal([this, &info] {
    const int kind = catalog_.find_usb_kind(info);
    for (auto* o : usb_) o->on_usb_removal(kind, info);
  });
}

void notification_distributor::os_reported_audio_arrival(const dd::audio_info& info) {
  arrival([this, &info] {
    for (auto* o : audio_) o->on_audio_arrival(info);
  });
}

void notification_distributor::os_reported_audio_removal(const dd::audio_info& info) {
  removal([this, &info] {
    for (auto* o : audio_) o->on_audio_removal(info);
  });
}

void notification_distributor::linked_audio_device_arrival(const audio_dongle_observer::linked_device_info& info) {
  arrival([this, &info] {
    for (auto* o : audio_dongle_) o->linked_audio_device_arrival(info);
  });
}

void notification_distributor::linked_audio_device_removal(const std::string& id) {
  removal([this, &id] {
    for (auto* o : audio_dongle_) o->linked_audio_device_removal(id);
  });
}

void notification_distributor::linked_vexo_device_arrival(const vexo_dongle_observer::linked_device_info& info) {
  arrival([this, &info] {
    for (auto* o : vexo_dongle_) o->linked_vexo_device_arrival(info);
  });
}

void notification_distributor::linked_vexo_device_removal(const std::string& id) {
  removal([this, &id] {
    for (auto* o : vexo_dongle_) o->linked_vexo_device_removal(id);
  });
}

void notification_distributor::dongle_as_auxiliary_device_arrival(const hvx::devices::usb_auxiliary_chip& chip) {
  arrival([this, &chip] {
    for (auto* o : auxiliary_) o->dongle_as_auxiliary_device_arrival(chip);
  });
}

void notification_distributor::dongle_as_auxiliary_device_removal(const std::string& id) {
  removal([this, &id] {
    for (auto* o : auxiliary_) o->dongle_as_auxiliary_device_removal(id);
  });
}

void notification_distributor::bridged_device_arrival(const bridge_observer::linked_device_info& info) {
  arrival([this, &info] {
    for (auto* o : bridge_) o->bridged_device_arrival(info);
  });
}

void notification_distributor::bridged_device_removal(const bridge_observer::linked_device_info& info) {
  removal([this, &info] {
    for (auto* o : bridge_) o->bridged_device_removal(info);
  });
}

}  // namespace hvx::master
