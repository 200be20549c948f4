// The audio side of the Vortel headsets, as the family's options take it: the audio component
// of each headset's system audio devices.
#pragma once

#include "agent/devices/vortel/vortelpp_components.h"

namespace hvx::devices {

vortel_audio_factory vortel_audio_side();

}  // namespace hvx::devices
