// The dock family's manager: each Drosk dock's SOC interface (kind 18) becomes an arrival for
// the dock's own worker thread, one per device id, kept until the device manager releases it;
// each dock is also registered as a hub of its kind.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/receivers/dock/drosk_catalog.h"
#include "agent/devices/receivers/dock/drosk_device.h"
#include "agent/devices/receivers/dock/drosk_thread.h"

namespace hvx::devices {

class drosk_manager : public base_manager, public hid_observer {
 public:
  drosk_manager(const drosk_catalog& catalog, drosk_packager& packager, hub_registry& hubs,
                hvx::router::protobuf_linker& linker, fw_update_setup* setup);
  ~drosk_manager() override;

  action_fifo* find_thread(const std::string& id) override;
  threads release_unused_threads() override;
  threads release_all_threads() override;
  void on_primary_hub_changed(const device_topology::hub_info& hub) override;
  std::vector<std::future<void>> stop() override { return {}; }

  void on_hid_arrival(int kind, const device_detection::hid_info& info) override;
  void on_hid_removal(int kind, const device_detection::hid_info& info) override;

  static std::string device_id(const device_detection::hid_info& info);

 private:
  const drosk_catalog& catalog_;
  drosk_packager& packager_;
  hub_registry& hubs_;
  hvx::router::protobuf_linker& linker_;
  fw_update_setup* const setup_;
  std::shared_ptr<drosk_dock_slot> slot_ = std::make_shared<drosk_dock_slot>();
  std::map<std::string, std::unique_ptr<drosk_thread>> threads_;
};

}  // namespace hvx::devices
