// The receiver family's manager: every HID interface of a receiver kind (3 to 6) goes to the
// worker thread of its physical receiver, one per receiver id, kept until the device manager
// releases it. A receiver keeps one id through its bootloader and, for a dual-PID receiver,
// through its product-id switch.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/receivers/dongle_catalog.h"
#include "agent/devices/receivers/dongle_thread.h"

namespace hvx::devices {

class dongle_manager : public base_manager, public hid_observer {
 public:
  // Builds a receiver's item on its thread from the thread's first arrival.
  using item_factory = std::function<std::unique_ptr<dongle_item>(dongle_thread&, const device_detection::hid_info&)>;
  // The transport of a normal-mode interface (none: the HID transport of the record).
  using transport_factory =
      std::function<std::shared_ptr<hardware_device::IHardwareDevice>(const device_detection::hid_info&)>;

  dongle_manager(const dongle_catalog& catalog, hub_registry& hubs, fw_update_setup* setup, item_factory make_item,
                 transport_factory make_transport = nullptr);
  ~dongle_manager() override;

  action_fifo* find_thread(const std::string& id) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override { return {}; }

  void on_hid_arrival(int kind, const device_detection::hid_info& info) override;
  void on_hid_removal(int kind, const device_detection::hid_info& info) override;

  // The receiver id of a normal-mode interface (kinds 3 and 5) and of a bootloader (4 and 6).
  std::string normal_mode_id(const device_detection::hid_info& info) const;
  std::string bootloader_id(const device_detection::hid_info& info) const;

 private:
  dongle_thread& get_or_create_thread(const std::string& id, const device_detection::hid_info& first);

  const dongle_catalog& catalog_;
  hub_registry& hubs_;
  fw_update_setup* const setup_;
  item_factory make_item_;
  transport_factory make_transport_;
  std::map<std::string, std::unique_ptr<dongle_thread>> threads_;
};

}  // namespace hvx::devices
