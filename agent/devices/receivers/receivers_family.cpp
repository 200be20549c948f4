// The receiver family's entry into the device framework.
#include "agent/devices/receivers/receivers_family.h"

#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/receivers/headset/headset_receiver_item.h"
#include "agent/devices/receivers/vexo/vexo_dongle_item.h"
#include "agent/devices/vexo/device/vexo_catalog.h"
#include "common/util/log.h"

namespace hvx::devices {

std::vector<receiver_device_entry> vexo_receiver_devices() {
  std::vector<receiver_device_entry> out;
  for (const auto& entry : vexo_catalog().receiver_entries()) {
    out.push_back({entry.vendor_id, entry.product_id, entry.extended_model_id, entry.second_product_id,
                   entry.codename, entry.display_name, entry.left_handed});
  }
  return out;
}

namespace {

// The receiver's item, chosen from the first arrival's ids.
std::unique_ptr<dongle_item> make_item(dongle_thread& thread, const device_detection::hid_info& first,
                                       const receiver_services& services) {
  const auto& catalog = services.catalog;
  if (catalog.is_dual_pid(first.vendor_id, first.product_id))
    return std::make_unique<headset_receiver_item>(headset_receiver_item::form::dual_pid, thread.id(), services, thread);
  if (catalog.is_vexo_receiver(first.vendor_id, first.product_id)) {
    const bool dock_receiver = catalog.is_dock_receiver(first.vendor_id, first.product_id);
    if (dock_receiver && services.setup != nullptr) services.setup->register_aux_chip(first.native_id, &thread);
    return std::make_unique<vexo_dongle_item>(thread.id(), services, thread, dock_receiver);
  }
  if (catalog.is_halvo_receiver(first.vendor_id, first.product_id))
    return std::make_unique<headset_receiver_item>(headset_receiver_item::form::halvo, thread.id(), services, thread);
  hvx::util::log_error("Trying to create a dongle item which is neither dual-pid, vexo or halvo [%s]\n",
                       thread.id().c_str());
  return nullptr;
}

}  // namespace

hvx::master::device_family receivers_family(receivers_family_options options) {
  auto catalog = std::make_shared<const dongle_catalog>(vexo_receiver_devices);
  hvx::master::device_family family;
  family.role = family_role::dongle;
  family.catalog = catalog;
  family.make_manager = [catalog, options](const hvx::master::family_services& shared) -> std::unique_ptr<base_manager> {
    receiver_services services{shared.linker,      shared.packager,    *catalog,
                               shared.provider,    shared.fw_setup,    shared.distributor,
                               shared.distributor, shared.distributor, options.make_fw_controller,
                               options.timings};
    auto factory = [services](dongle_thread& thread, const device_detection::hid_info& first) {
      return make_item(thread, first, services);
    };
    return std::make_unique<dongle_manager>(*catalog, shared.hubs, shared.fw_setup, factory, options.make_transport);
  };
  family.register_observers = [](base_manager& manager, hvx::master::notification_distributor& distributor) {
    distributor.add_hid_observer(&dynamic_cast<dongle_manager&>(manager));
  };
  return family;
}

}  // namespace hvx::devices
