// The button settings endpoint (0x063D): each button's action per press type and the actions it
// supports, read once when the endpoint is made and kept; writes go to the headset and then to
// the cache. The headset's button press of value 1 opens the suite's application.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/button_config_feature.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

class vortelpp_buttons_config final : public vortel_endpoint_frame {
 public:
  // open_app opens the suite's application (empty: a press opens nothing).
  vortelpp_buttons_config(std::shared_ptr<vortelpp::Feature063DiHeadsetButtonConfig> feature, std::string id,
                          hvx::router::protobuf_responder& device, action_fifo& worker, std::function<void()> open_app);
  ~vortelpp_buttons_config() override;

  void on_press(unsigned char value);
  void on_settings_change(unsigned char index, const vortelpp::ButtonCustomization& settings);

 private:
  status buttons_settings(request_ptr request);
  status restore_defaults(request_ptr request);
  status button_capability(request_ptr request);
  status button_customization(request_ptr request);
  status button_customization_individual(request_ptr request);
  status write_button(request_ptr request, std::uint32_t index, std::uint32_t word);

  std::shared_ptr<vortelpp::Feature063DiHeadsetButtonConfig> feature_;
  std::function<void()> open_app_;
  // One word per button, byte 0 single press to byte 3 triple press; both lists empty or full.
  std::vector<std::uint32_t> settings_;
  std::vector<hvx::protocol::devices::ButtonCapability> capabilities_;
};

}  // namespace hvx::devices
