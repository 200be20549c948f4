// The receiver family's entry into the device framework.
#include "agent/devices/receivers/receivers_family.h"

#include "agent/devices/framework/core/notification_distributor.h"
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
                                       const dongle_catalog& catalog) {
  hvx::util::log_error("Trying to create a dongle item which is neither dual-pid, vexo or halvo [%s]\n",
                       thread.id().c_str());
  (void)first;
  (void)catalog;
  return nullptr;
}

}  // namespace

hvx::master::device_family receivers_family(receivers_family_options options) {
  auto catalog = std::make_shared<const dongle_catalog>(vexo_receiver_devices);
  hvx::master::device_family family;
  family.role = family_role::dongle;
  family.catalog = catalog;
  family.make_manager = [catalog, options](const hvx::master::family_services& shared) -> std::unique_ptr<base_manager> {
    auto factory = [catalog](dongle_thread& thread, const device_detection::hid_info& first) {
      return make_item(thread, first, *catalog);
    };
    return std::make_unique<dongle_manager>(*catalog, shared.hubs, shared.fw_setup, factory, options.make_transport);
  };
  family.register_observers = [](base_manager& manager, hvx::master::notification_distributor& distributor) {
    distributor.add_hid_observer(&dynamic_cast<dongle_manager&>(manager));
  };
  return family;
}

}  // namespace hvx::devices
