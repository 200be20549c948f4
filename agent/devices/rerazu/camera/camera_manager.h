// The webcam family's manager: keys every camera and HID side-channel arrival and removal
// by the camera they belong to and hands it to that camera's worker thread, which it
// creates on the camera's first arrival and keeps until the device manager releases it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "agent/devices/rerazu/camera/camera_services.h"
#include "agent/devices/rerazu/camera/camera_thread.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

class camera_module : public base_manager, public hid_observer, public camera_observer {};

class camera_manager : public camera_module {
 public:
  // Builds the camera item of a new thread; the default builds the camera device.
  using item_factory = std::function<std::unique_ptr<camera_item>(const camera_services&, camera_thread&)>;

  camera_manager(camera_services services, item_factory make_item);
  ~camera_manager() override;

  action_fifo* find_thread(const std::string& key) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override;

  void on_hid_arrival(int kind, const device_detection::hid_info& info) override;
  void on_hid_removal(int kind, const device_detection::hid_info& info) override;
  void on_camera_arrival(int kind, const device_detection::usb_info& info) override;
  void on_camera_removal(int kind, const device_detection::usb_info& info) override;

  camera_thread& find_or_create_thread(const std::string& key);

  // The key of the camera a record belongs to: the vendor id, product id and serial number
  // unless the camera has none or its row says it is identified by its native id; then the
  // native id of its USB device.
  std::string camera_key(const device_detection::usb_info& info) const;
  std::string camera_key(const device_detection::hid_info& info) const;

 private:
  std::string camera_key(int vendor_id, int product_id, const std::string& serial, const std::string& native_id) const;
  device_topology topology_of(const device_detection::usb_info& info) const;
  // The thread of a camera whose interface went; null (logged) when none serves it.
  camera_thread* tracked(const std::string& key, bool update_mode);

  camera_services services_;
  item_factory make_item_;
  std::map<std::string, std::unique_ptr<camera_thread>> threads_;
};

std::unique_ptr<camera_module> make_camera_manager(camera_services services);
std::unique_ptr<camera_module> make_camera_manager(camera_services services, camera_manager::item_factory make_item);

// The native id of a HID collection's USB device: its own native id without the usage.
std::string usb_native_id(const device_detection::hid_info& info);

}  // namespace hvx::devices

namespace hvx::packager {
// The device message's capabilities of a camera's row.
hvx::protocol::devices::Capabilities camera_capabilities(const hvx::devices::camera_nameplate& row);
camera_capability_flags camera_capability_flags_of(const hvx::devices::camera_nameplate& row);
}  // namespace hvx::packager
