// The audio side of the Vortel headsets, as the family's options take it: the audio component
// of each headset's system audio devices and the equaliser of a headset with a device EQ kind.
#pragma once

#include "agent/devices/vortel/vortelpp_components.h"

namespace hvx::devices {

vortel_audio_factory vortel_audio_side();

}  // namespace hvx::devices
