// The agent's device detection on the process's own device layers (the
// kernel's, or the device bus when CADRO_DEVICE_BUS names one), driven by the
// main run loop, and the process-wide Bluetooth detector it shares.
#pragma once

#include "agent/core/active_core.h"
#include "agent/devices/framework/core/device_family.h"

namespace hvx::master {

// Creates the process-wide Bluetooth detector when the main run loop exists
// and releases it with the service.
hvx::service_factory bluetooth_detector_service();

// Each detection it makes runs on a scheduler of its own on the main run loop
// and uses the Bluetooth detector that exists at that moment.
detection_factory platform_detection_factory();

}  // namespace hvx::master
