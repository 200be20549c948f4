// The five lists of the Vortel catalog, built in list order.
#pragma once

#include <vector>

#include "agent/devices/vortel/vortelpp_catalog.h"

namespace hvx::devices::vortelpp_rows {

std::vector<vortelpp_nameplate> usb_list();
// on_macos_13: the power-delivery chip's component as that system needs it.
std::vector<vortelpp_nameplate> auxiliary_list(bool on_macos_13);
std::vector<vortelpp_nameplate> bluetooth_list();
std::vector<vortelpp_nameplate> secondary_list();
std::vector<aux_component> aux_component_list();
// The dock's components, in the order the dock row lists them.
std::vector<fw_component> dock_components();

}  // namespace hvx::devices::vortelpp_rows
