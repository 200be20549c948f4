// The dock family's entry into the device framework.
#include "agent/devices/receivers/dock/drosk_family.h"

#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/receivers/dock/drosk_manager.h"

namespace hvx::devices {

hvx::master::device_family drosk_family() {
  auto catalog = std::make_shared<const drosk_catalog>();
  hvx::master::device_family family;
  family.role = family_role::drosk;
  family.catalog = catalog;
  family.make_manager = [catalog](const hvx::master::family_services& shared) -> std::unique_ptr<base_manager> {
    return std::make_unique<drosk_manager>(*catalog, shared.packager, shared.hubs, shared.linker, shared.fw_setup);
  };
  family.register_observers = [](base_manager& manager, hvx::master::notification_distributor& distributor) {
    distributor.add_hid_observer(&dynamic_cast<drosk_manager&>(manager));
  };
  return family;
}

}  // namespace hvx::devices
