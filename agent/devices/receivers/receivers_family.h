// The receiver family as the device framework takes it: its catalogue (with the devices the
// Vexo catalogue says can be paired to a receiver), the factory of its manager and the
// registration of the manager's HID observer.
#pragma once

#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/receivers/dongle_manager.h"
#include "agent/devices/receivers/receiver_services.h"
#include "agent/updates/fw_controller.h"

namespace hvx::devices {

struct receivers_family_options {
  fw_controller_factory make_fw_controller;        // none: receivers get no firmware controller
  dongle_manager::transport_factory make_transport;  // none: the HID transport of the record
  receiver_timings timings;
};

// The receiver catalogue's devices from the Vexo catalogue's rows.
std::vector<receiver_device_entry> vexo_receiver_devices();

hvx::master::device_family receivers_family(receivers_family_options options = {});

}  // namespace hvx::devices
