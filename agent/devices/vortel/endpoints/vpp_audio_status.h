// The active audio device endpoint (0x0501): which host owns the headset's audio, on request and
// whenever the headset reports a change, which the device hands over on its worker.
#pragma once

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/headset_audio_features.h"

namespace hvx::devices {

class vpp_audio_status final : public vortel_endpoint_frame {
 public:
  vpp_audio_status(std::string id, vortelpp::Feature0501iHeadsetBtConnInfo* feature,
                   hvx::router::protobuf_responder& device, action_fifo& worker);

  void unregister_routes() override { remove_all(); }
  void on_audio_change(const hardware_device::BluetoothAddress& address, std::uint8_t state) override;

 private:
  status get_audio_active_device(request_ptr request);

  vortelpp::Feature0501iHeadsetBtConnInfo* feature_;
};

}  // namespace hvx::devices
