// The special-keys interface of the actions controller over the Vexo
// protocol library's codec of feature 0x1B04.
#pragma once

#include "agent/actions/special_keys.h"

#include <memory>

namespace vexo {
class IHidDevice;
class Feature1B04SpecialKeysMouseButtons;
}  // namespace vexo

namespace hvx::devices::special_keys {

std::shared_ptr<feature> over_codec(std::shared_ptr<vexo::Feature1B04SpecialKeysMouseButtons> codec);

// The device's codec object for 0x1B04: the one already registered on the
// device, else one made for the feature's index and registered; empty when
// the device lacks the feature or does not answer in time.
feature_finder finder_for(std::shared_ptr<vexo::IHidDevice> device);

}  // namespace hvx::devices::special_keys
