// The webcam family's device item: one physical camera on its worker thread. It opens the
// camera's video-control interface, resolves its catalog row, builds the implementation that
// reads and writes its controls (or a bootloader in update mode), restores its settings,
// publishes its routes, opens its HID side channels, puts it into its product box and owns
// its firmware controller; around a firmware update it tears itself down and comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/framework/core/packager/item_entries.h"
#include "agent/devices/rerazu/camera/camera_catalog.h"
#include "agent/devices/rerazu/camera/camera_host.h"
#include "agent/devices/rerazu/camera/camera_messages.h"
#include "agent/devices/rerazu/camera/camera_persistence.h"
#include "agent/devices/rerazu/camera/camera_routes.h"
#include "agent/devices/rerazu/camera/camera_services.h"
#include "agent/devices/rerazu/camera/camera_side_channels.h"
#include "agent/devices/rerazu/camera/uvc_device_impl_base.h"
#include "agent/updates/fw_controller.h"
#include "common/ipc/protobuf_responder.h"
#include "common/util/async_job.h"

namespace hvx::devices {

// Through the process's USB device layer.
std::unique_ptr<uvc::camera> open_platform_camera(const device_detection::usb_info& record);

// Points the UVC library's one log callback at the agent's log, once per process. The library
// reads the callback without a lock from every camera's thread, so it is set at the family's
// start, before any camera thread exists, and never again.
void install_uvc_log_bridge();

class uvc_device : public camera_item, public hvx::router::protobuf_responder, private camera_host {
 public:
  using Rerazu = hvx::protocol::devices::Rerazu;

  uvc_device(const std::string& id, const camera_services& services, action_fifo& thread);
  ~uvc_device() override;

  void operator()(const camera_arrival_message& message) override;
  void operator()(const device_detection::hid_info& message) override;
  void operator()(const removal_message& message) override;
  void operator()(const camera_dfu_arrival_message& message) override;
  void operator()(const request_message& message) override;
  void operator()(const primary_hub_message& message) override;
  void operator()(const task_message& message) override;
  void operator()(const enter_fwu_message& message) override;
  void operator()(const exit_fwu_message& message) override;
  void operator()(const side_channel_removal_message& message) override;

  void deinitialize(bool remove_from_box);
  hvx::packager::camera_item_entry make_item_entry() const;
  void create_fw_controller();
  fw_controller::component_configuration make_component_configuration() const;

  bool is_brand_eeprom_product(int vendor_id, int product_id) const;

  const std::string& id() const { return id_; }
  bool boxed() const { return boxed_; }
  const camera_nameplate& nameplate() const { return nameplate_; }
  const uvc_device_impl_base* impl() const { return impl_.get(); }
  const device_detection::usb_info& usb() const { return usb_; }
  const camera_persistence& persistence() const { return persistence_; }

 private:
  // camera_host
  std::string device_id() const override { return id_; }
  uvc_device_impl_base* implementation() override { return impl_.get(); }
  const camera_nameplate& camera_row() const override { return nameplate_; }
  std::string settings_serial() const override { return usb_.serial_number; }
  void on_managed_changed() override;

  // Resolves the row of a camera in normal operation; false (logged) when the camera is
  // not to be opened.
  bool resolve_nameplate(const device_detection::usb_info& record, uvc::camera& camera);
  void add_to_box(int kind);
  void on_update_flags_changed();

  // Null while no camera is open.
  std::unique_ptr<uvc_device_impl_base> impl_;
  camera_nameplate nameplate_;
  camera_packager& packager_;
  const std::string id_;
  bool boxed_ = false;
  device_detection::usb_info usb_;
  bool serial_synthesized_ = false;
  const camera_catalog& catalog_;
  provisioning_status_provider_interface& provisioning_;
  fw_update_setup* fwu_setup_;
  fw_controller_factory make_fw_controller_;
  camera_opener open_camera_;
  device_topology topology_;
  std::unique_ptr<fw_controller> fw_controller_;
  action_fifo& thread_;

  std::unique_ptr<hvx::util::async_job> restore_job_;
  camera_persistence persistence_{*this};
  camera_routes routes_{*this, persistence_, *this};
  camera_side_channels side_channels_;
};

// How long after an arrival the stored settings are restored, unless the feature flag sets
// another number of milliseconds.
inline constexpr std::chrono::milliseconds settings_restore_delay{4000};
inline constexpr const char* settings_restore_delay_flag = "camera_settings_restore_delay_ms";

// The item factory of the camera threads: a camera device.
std::unique_ptr<camera_item> make_uvc_device(const camera_services& services, action_fifo& thread,
                                             const std::string& key);

}  // namespace hvx::devices
