// The Vexo family's entry into the device framework.
#include "agent/devices/vexo/device/vexo_family.h"

#include "agent/devices/framework/core/notification_distributor.h"

namespace hvx::devices {

hvx::master::device_family vexo_family(vexo_family_options options) {
  auto catalog = std::make_shared<const vexo_catalog>();
  hvx::master::device_family family;
  family.role = family_role::vexo;
  family.catalog = catalog;
  family.make_manager = [catalog, options](const hvx::master::family_services& shared) -> std::unique_ptr<base_manager> {
    return std::make_unique<vexo_manager>(shared.linker, shared.packager, *catalog, shared.provider, shared.hubs,
                                          shared.fw_setup, options.make_fw_controller, options.device,
                                          options.make_transport);
  };
  family.register_observers = [](base_manager& manager, hvx::master::notification_distributor& distributor) {
    auto& vexo = dynamic_cast<vexo_manager&>(manager);
    distributor.add_hid_observer(&vexo);
    distributor.add_vexo_dongle_observer(&vexo);
  };
  return family;
}

}  // namespace hvx::devices
