// The voice prompt endpoint (0x0109): the language packs a headset can use (those the update
// service offers for it and those it has installed, the installed and the selected one marked),
// selecting an installed language on the headset, and handing one it lacks to the language-pack
// controller, which downloads and installs it. The headset's own change of language is broadcast.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/lang_controller.h"
#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

// What the endpoint takes of the update subsystem; without make_pipeline no controller is made.
struct voice_prompt_services {
  lang_controller_services controller;
  std::function<hvx::protocol::updates::LanguageType(const std::string&)> language_type_from_code;
};

class vpp_voice_prompt final : public vortel_endpoint_frame {
 public:
  // The setup may be null (a program without updates): no controller then.
  vpp_voice_prompt(std::string id, std::string version_target, const vortelpp_nameplate& nameplate,
                   hardware_device::IDevice* device, vortelpp::Feature0109iEarcon& feature,
                   hvx::router::protobuf_responder& responder, action_fifo& worker, fw_update_setup* setup,
                   const voice_prompt_services& services);
  ~vpp_voice_prompt() override;

  void unregister_routes() override { remove_all(); }

 private:
  status available_list(request_ptr request);
  status set_language(request_ptr request);
  hvx::protocol::devices::LanguagePackList current_list() const;
  void earcon_event_notification(std::uint8_t number);

  vortelpp::Feature0109iEarcon& feature_;
  hvx::protocol::devices::LanguagePackList available_;
  std::vector<hvx::protocol::updates::LanguageType> installed_;
  hvx::protocol::updates::LanguageType current_ = hvx::protocol::updates::LANGUAGE_UNKNOWN;
  std::unique_ptr<lang_controller> controller_;
};

}  // namespace hvx::devices
