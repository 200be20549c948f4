// The battery endpoint: the headset's state of charge (0x0104) on the framework's battery route
// and its battery saver (0x0618), each route only when its feature is there; every change the
// headset reports is broadcast.
#pragma once

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"
#include "agent/devices/vortel/protocol/earbud_features.h"

namespace hvx::devices {

class vortelpp_battery final : public vortel_endpoint_frame {
 public:
  // Either feature may be null, not both.
  vortelpp_battery(vortelpp::Feature0104iBatterySOC* status, vortelpp::Feature0618iHeadsetBatterySaver* saver,
                   std::string id, hvx::router::protobuf_responder& device, action_fifo& worker);
  ~vortelpp_battery() override;

 private:
  status get_battery_state(request_ptr request);
  status battery_saver(request_ptr request);
  void battery_status_changed(vortelpp::BatteryStatus battery);
  void battery_saver_changed(unsigned char mode, unsigned char flags);

  vortelpp::Feature0104iBatterySOC* status_;
  vortelpp::Feature0618iHeadsetBatterySaver* saver_;
};

}  // namespace hvx::devices
