// The Vexo family's manager: every Vexo HID interface the system reports and every Vexo
// device a receiver reports as linked becomes an arrival for the device's own worker thread,
// one per device identifier, kept until the device manager releases it. It owns the services
// all Vexo devices share: the twins tracker, the RGB sync tracker and the Quorrel resolver.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/vexo/device/vexo_device.h"
#include "agent/devices/vexo/device/vexo_linked_device.h"
#include "agent/devices/vexo/vexo_thread.h"

namespace hvx::devices {

class vexo_manager : public base_manager, public hid_observer, public vexo_dongle_observer {
 public:
  // The services are copied in; linker, packager, catalogue, provider and setup outlive it.
  // make_transport builds a directly reported device's transport (none: the HID or GATT
  // transport of the record).
  using transport_factory = std::function<std::shared_ptr<hardware_device::IHardwareDevice>(
      product_kind kind, const device_detection::hid_info& info)>;

  vexo_manager(hvx::router::protobuf_linker& linker, vexo_packager& packager, const vexo_catalog& catalog,
               provisioning_status_provider_interface& provider, hub_registry& hubs, fw_update_setup* setup,
               fw_controller_factory make_fw_controller, vexo_device_options options = {},
               transport_factory make_transport = nullptr);
  // Threads go first (linked, then direct), the shared services after them.
  ~vexo_manager() override;

  action_fifo* find_thread(const std::string& id) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override;

  void on_hid_arrival(int kind, const device_detection::hid_info& info) override;
  void on_hid_removal(int kind, const device_detection::hid_info& info) override;
  void linked_vexo_device_arrival(const linked_device_info& info) override;
  void linked_vexo_device_removal(const std::string& path) override;

  // The transport of a directly reported device: GATT for an input device over Bluetooth LE,
  // else its HID interface (lights always).
  static std::shared_ptr<hardware_device::IHardwareDevice> platform_transport(product_kind kind,
                                                                              const device_detection::hid_info& info);
  // The identifier of a directly reported device.
  static std::string direct_id(const device_detection::hid_info& info);
  // The identifier of a linked device: its path in upper case.
  static std::string linked_id(const std::string& path);

 private:
  using thread_map = std::map<std::string, std::unique_ptr<vexo_thread>>;
  vexo_thread& get_or_create_thread(const std::string& id, thread_map& map);

  hub_registry& hubs_;
  transport_factory make_transport_;
  twins_tracker twins_;
  sync_tracker rgb_sync_;
  veda_revava_resolver quorrel_;
  vexo_device_services services_;
  thread_map direct_threads_;
  thread_map linked_threads_;
};

}  // namespace hvx::devices
