// The button customisation endpoint (0x0502): the same routes as the button settings, without a
// cache: every request reads or writes the headset. Each press type holds a 4-bit action code.
#pragma once

#include <memory>

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/headset_misc_features.h"

namespace hvx::devices {

class vortelpp_buttons_customization final : public vortel_endpoint_frame {
 public:
  vortelpp_buttons_customization(std::shared_ptr<vortelpp::Feature0502iHeadsetMisc> feature, std::string id,
                                 hvx::router::protobuf_responder& device, action_fifo& worker);

  void unregister_routes() override { remove_all(); }

 private:
  status buttons_settings(request_ptr request);
  status restore_defaults(request_ptr request);
  status button_capability(request_ptr request);
  status button_customization(request_ptr request);
  status button_customization_individual(request_ptr request);

  std::shared_ptr<vortelpp::Feature0502iHeadsetMisc> feature_;
};

}  // namespace hvx::devices
