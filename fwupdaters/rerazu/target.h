// CameraFwUpdater's target id: "VVVV_PPPP_<serial>_<component>", the component one of the
// supported components (the serial may hold '_').
#pragma once

#include <string>

#include "fwupdaters/rerazu/catalog.h"

namespace hvx::rerazu_updater {

enum class target_parse { parsed, bad_target, bad_pattern };

// bad_target comes with the second line of the failure ("Invalid target id format",
// "Wrong value of VID: ffff").
target_parse parse_target(const std::string& target, update_info& out, std::string& error_text);

}  // namespace hvx::rerazu_updater
