// The feature endpoints of a Vortel headset, as the family's options take them: one endpoint of
// the kind the device asks for on its worker, or null for a kind not built here.
#pragma once

#include <functional>

#include "agent/devices/vortel/endpoints/vpp_voice_prompt.h"
#include "agent/devices/vortel/vortelpp_components.h"

namespace hvx::devices {

// What the endpoints take of the program beyond the device.
struct vortel_endpoint_services {
  // Opens the suite's application (the button press of the button settings); none: nothing.
  std::function<void()> open_suite_app;
  // The voice prompt's language-pack controller and the language codes of the catalog.
  voice_prompt_services voice_prompt;
};

vortel_endpoint_factory vortel_feature_endpoints(vortel_endpoint_services services = {});

}  // namespace hvx::devices
