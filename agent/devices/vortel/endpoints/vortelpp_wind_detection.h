// The wind detection endpoint (0x0116): the wind-detected state out of the headset's bitmap of
// boolean states, on GET and in a broadcast for every state event. A headset whose state list
// lacks the wind state gets neither route nor subscription.
#pragma once

#include <optional>
#include <vector>

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/device_control_features.h"

namespace hvx::devices {

// The state at list position index in a bitmap whose first bit is the most significant of
// byte 0; none when the bitmap lacks the byte that holds it.
std::optional<bool> bool_state_at(const std::vector<std::uint8_t>& bitmap, std::size_t index);

class vortelpp_wind_detection final : public vortel_endpoint_frame {
 public:
  static constexpr std::uint16_t wind_state_id = 7;

  vortelpp_wind_detection(const std::string& id, vortelpp::Feature0116iDeviceBoolState& feature,
                          hvx::router::protobuf_responder& device, action_fifo& worker);
  ~vortelpp_wind_detection() override;

 private:
  status wind_detected(request_ptr request);
  void on_state_change(const std::vector<std::uint8_t>& states);

  vortelpp::Feature0116iDeviceBoolState& feature_;
  std::size_t wind_index_ = 0;
  bool subscribed_ = false;
};

}  // namespace hvx::devices
