// The Vortel family as the device framework takes it: its catalog, the factory of its manager
// and the registration of the manager's seven observers.
#pragma once

#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/vortel/vortelpp_services.h"

namespace hvx::devices {

hvx::master::device_family vortelpp_family(vortel_family_options options = {});

}  // namespace hvx::devices
