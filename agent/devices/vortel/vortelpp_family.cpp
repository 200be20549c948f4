// The Vortel family's entry into the device framework.
#include "agent/devices/vortel/vortelpp_family.h"

#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/vortel/vortelpp_catalog.h"
#include "agent/devices/vortel/vortelpp_device.h"
#include "agent/devices/vortel/vortelpp_manager.h"
#include "common/util/features.h"

namespace hvx::devices {

vortelpp_timing vortelpp_timing_from_features() {
  vortelpp_timing timing;
  const auto* flags = hvx::features::instance();
  if (flags == nullptr) return timing;
  auto read = [&](const char* name, std::chrono::milliseconds& value) {
    value = std::chrono::milliseconds(flags->get_int(name, static_cast<std::int32_t>(value.count())));
  };
  read(vortelpp_timing_flags::transport_period, timing.transport_period);
  read(vortelpp_timing_flags::check_step, timing.check_step);
  read(vortelpp_timing_flags::delayed_start, timing.delayed_start);
  read(vortelpp_timing_flags::silent_update_settle, timing.silent_update_settle);
  return timing;
}

std::unique_ptr<vortelpp_module> make_vortelpp_manager(vortelpp_services services) {
  return std::make_unique<vortelpp_manager>(
      std::move(services), [](const vortelpp_services& shared, vpp_thread& thread) -> std::unique_ptr<vpp_item> {
        return std::make_unique<vortelpp_device>(thread.key(), shared, thread);
      });
}

hvx::master::device_family vortelpp_family(vortel_family_options options) {
  // The power-delivery chip's rule for macOS 13 never holds on this platform.
  auto catalog = std::make_shared<const vortelpp_catalog>(false);
  hvx::master::device_family family;
  family.role = family_role::vortelpp;
  family.catalog = catalog;
  family.make_manager = [catalog, options](const hvx::master::family_services& shared) -> std::unique_ptr<base_manager> {
    return make_vortelpp_manager({*catalog, shared.packager, shared.provider, shared.hubs, shared.linker,
                                  shared.fw_setup, shared.distributor, options, vortelpp_timing_from_features()});
  };
  family.register_observers = [](base_manager& manager, hvx::master::notification_distributor& distributor) {
    auto& vortel = dynamic_cast<vortelpp_module&>(manager);
    distributor.add_hid_observer(&vortel);
    distributor.add_bt_observer(&vortel);
    distributor.add_usb_observer(&vortel);
    distributor.add_audio_observer(&vortel);
    distributor.add_audio_dongle_observer(&vortel);
    distributor.add_bridge_observer(&vortel);
    distributor.add_auxiliary_dongle_observer(&vortel);
  };
  return family;
}

}  // namespace hvx::devices
