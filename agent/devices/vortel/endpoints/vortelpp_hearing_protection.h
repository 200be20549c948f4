// The hearing protection endpoint: anti-startle (0x060C), the noise-exposure limit (0x060D) and
// AI noise reduction (0x060E), one byte each on a route of its own, only for the features the
// headset has; the headset's own changes are broadcast.
#pragma once

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/hearing_features.h"
#include "agent/devices/vortel/vortelpp_nameplate.h"

namespace hvx::devices {

class vortelpp_hearing_protection final : public vortel_endpoint_frame {
 public:
  // Any feature may be null, not all.
  vortelpp_hearing_protection(vortelpp::Feature060CiAntiStartle* anti_startle,
                              vortelpp::Feature060DiNoiseExposure* noise_exposure,
                              vortelpp::Feature060EiAINoiseReduction* noise_reduction, vortelpp_nameplate nameplate,
                              std::string id, hvx::router::protobuf_responder& device, action_fifo& worker);
  ~vortelpp_hearing_protection() override;

 private:
  void feature_uint8_changed(const std::string& path, unsigned char value) { post_mode_broadcast(path, value); }

  const vortelpp_nameplate nameplate_;
  vortelpp::Feature060CiAntiStartle* anti_startle_;
  vortelpp::Feature060DiNoiseExposure* noise_exposure_;
  vortelpp::Feature060EiAINoiseReduction* noise_reduction_;
};

}  // namespace hvx::devices
