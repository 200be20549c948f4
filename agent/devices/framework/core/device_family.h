// How a device family joins the device framework: its catalog and the factory
// of its manager, built from the services every family manager shares. The
// agent composes the list from the families it has.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "agent/devices/framework/core/base_manager.h"
#include "agent/devices/framework/core/catalog/product_catalog.h"
#include "agent/devices/framework/core/device_topology.h"
#include "agent/devices/framework/core/packager/product_packager.h"
#include "agent/devices/framework/core/provisioning.h"
#include "common/ipc/protobuf_responder.h"
#include "detection/device_detection.hpp"

namespace hvx::devices {
// The update subsystem's queue of firmware updates, one per device manager.
class fw_update_setup;
}  // namespace hvx::devices

namespace hvx::master {

class notification_distributor;

struct family_services {
  const product_catalog& catalog;
  hvx::packager::product_packager& packager;
  hvx::devices::provisioning_status_provider_interface& provider;
  hvx::devices::hub_registry& hubs;
  hvx::router::protobuf_linker& linker;
  hvx::devices::fw_update_setup* fw_setup;  // shared by every family of this device manager
  notification_distributor& distributor;    // the observer of linked, bridged and auxiliary devices
};

struct device_family {
  family_role role;
  std::shared_ptr<const family_catalog> catalog;
  std::function<std::unique_ptr<hvx::devices::base_manager>(const family_services&)> make_manager;
  // Registers the manager's observer parts with the distributor, in the family's order.
  std::function<void(hvx::devices::base_manager&, notification_distributor&)> register_observers;
};

using detection_factory =
    std::function<std::unique_ptr<device_detection::device_detection_base>(const device_detection::detection_config&)>;

// Device detection on the given device layers: the process's own
// (device_detection::platform_detection_services) or a test's.
detection_factory make_detection_factory(device_detection::detection_services services);

// Everything the device side is built from besides the process's router and settings.
struct device_services {
  std::vector<device_family> families;
  // Empty: the agent's own cloud-sync provider.
  std::function<std::unique_ptr<hvx::devices::provisioning_status_provider_interface>()> make_provider;
  std::function<std::shared_ptr<hvx::devices::fw_update_setup>(hvx::devices::provisioning_status_provider_interface&)>
      make_fw_update_setup;
  detection_factory make_detection;
  // How long the device manager's shutdown waits for the devices to detach, all of them together:
  // a detach of a device that answers takes milliseconds, and one that never answers must not
  // hold the agent's quit, log-out or self-update.
  std::chrono::milliseconds detach_timeout{1000};
};

}  // namespace hvx::master
