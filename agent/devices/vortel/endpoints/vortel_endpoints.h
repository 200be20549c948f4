// The feature endpoints of a Vortel headset, as the family's options take them: one endpoint of
// the kind the device asks for on its worker, or null for a kind not built here.
#pragma once

#include "agent/devices/vortel/vortelpp_components.h"

namespace hvx::devices {

vortel_endpoint_factory vortel_feature_endpoints();

}  // namespace hvx::devices
