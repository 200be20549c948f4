// The ear detection and call automation endpoint: in-ear detection (0x0613), automatic call
// answering (0x060F) and muting on calls (0x0610), one byte each on a route of its own, only
// for the features the headset has; the headset's own changes are broadcast.
#pragma once

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/hearing_features.h"

namespace hvx::devices {

class vortelpp_ear_detection final : public vortel_endpoint_frame {
 public:
  // Any feature may be null, not all.
  vortelpp_ear_detection(vortelpp::Feature0613iTWBudsInEarDetection* ear_detection,
                         vortelpp::Feature060FiAutoCallAnswer* auto_answer,
                         vortelpp::Feature0610iAutoMuteOnCall* auto_mute, std::string id,
                         hvx::router::protobuf_responder& device, action_fifo& worker);
  ~vortelpp_ear_detection() override;

 private:
  void feature_uint8_changed(const std::string& path, unsigned char value) { post_mode_broadcast(path, value); }

  vortelpp::Feature0613iTWBudsInEarDetection* ear_detection_;
  vortelpp::Feature060FiAutoCallAnswer* auto_answer_;
  vortelpp::Feature0610iAutoMuteOnCall* auto_mute_;
};

}  // namespace hvx::devices
