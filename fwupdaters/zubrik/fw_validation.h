// ZubrikRealtekUpdater's components, target id and image checks.
#pragma once

#include <cstdint>
#include <string>

namespace hvx::zubrik::fw_validation {

enum class target_component { PD = 0, MST = 1, MB = 2, HUB = 3, AUDB = 4 };

// "Component PD", "Component MST", "Component Main board", "Component HUB", "Component AUD board".
const char* component_name(target_component component);

// Three or four '_'-separated fields: the maker's vendor id, one of the docks' product ids (any
// letter case), an optional field and the component (any letter case). Prints why it refuses.
bool validate_target_id(const std::string& target, target_component& component);

// The image file's length, sign and identity for the component; prints why it refuses.
bool validate_fw(const std::string& path, target_component component);

}  // namespace hvx::zubrik::fw_validation
