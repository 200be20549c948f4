// The headset audio endpoint (0x0500): microphone mute, noise cancelling and its button,
// sidetone and its level, and the SBC bitpool, each route only where the catalog row offers it;
// the headset's own changes of mute, noise cancelling, its button and the sidetone level are
// broadcast.
#pragma once

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/headset_audio_features.h"
#include "agent/devices/vortel/vortelpp_nameplate.h"

namespace hvx::devices {

class vpp_headset_audio final : public vortel_endpoint_frame {
 public:
  vpp_headset_audio(std::string id, vortelpp_nameplate nameplate, vortelpp::Feature0500iHeadsetAudio& feature,
                    hvx::router::protobuf_responder& device, action_fifo& worker);
  ~vpp_headset_audio() override;

 private:
  status mute(request_ptr request);
  status anc(request_ptr request);
  status anc_customization(request_ptr request);
  status sidetone_level(request_ptr request);
  status sidetone(request_ptr request);
  status sbc_bitpool(request_ptr request);

  void audio_event_mute(bool muted);
  void audio_event_anc_status(std::uint8_t anc);
  void audio_event_anc_customization(const vortelpp::AncCustomization& customization);
  void audio_event_sidetone_level(std::uint8_t level);

  const vortelpp_nameplate nameplate_;
  vortelpp::Feature0500iHeadsetAudio& feature_;
};

}  // namespace hvx::devices
