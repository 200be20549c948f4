// The equaliser endpoint: the EQ types the headset uses for the microphone and for immersive
// calls (0x020D), the user's five-band parametric EQ (0x0504) and the active EQ mode (0x0514),
// each route only for a feature the headset has; the headset's changes are broadcast. It also
// reads the headset's preset EQ (0x0201) for the equaliser component.
#pragma once

#include <optional>

#include "agent/devices/vortel/endpoints/vortel_endpoint_frame.h"
#include "agent/devices/vortel/protocol/eq_features.h"
#include "agent/devices/vortel/protocol/headset_eq_features.h"

namespace hvx::devices {

class vortelpp_eq final : public vortel_endpoint_frame {
 public:
  // Any feature may be null.
  vortelpp_eq(vortelpp::Feature0201iEQSet* eq_set, vortelpp::Feature020DiAdvancedParaEQ* advanced,
              vortelpp::Feature0504iHeadsetParaEQ* parametric, vortelpp::Feature0514iHeadsetActiveEQ* active,
              std::string id, hvx::router::protobuf_responder& device, action_fifo& worker);
  ~vortelpp_eq() override;

  // The preset mode and five band gains; false without the EQ-set feature or when its read fails.
  bool read_eq_config(eq_config& config);
  bool read_eq_set(eq_config& config) override { return read_eq_config(config); }

 private:
  status mic_eq(request_ptr request);
  status immersive_call(request_ptr request);
  status parametrized_eq(request_ptr request);
  status active_eq(request_ptr request);
  struct selection_texts {
    const char* missing;
    const char* read_failed;
    const char* wrong_format;
    const char* write_failed;
  };
  status selection(request_ptr request, const std::optional<std::uint8_t>& type, const selection_texts& texts);

  void advanced_eq_changed(std::uint8_t type, std::uint8_t value);
  void parametrized_eq_changed(const vortelpp::Feature0504iHeadsetParaEQ::EQSetting& setting);
  void active_eq_changed(std::uint8_t mode);

  vortelpp::Feature0201iEQSet* eq_set_;
  vortelpp::Feature020DiAdvancedParaEQ* advanced_;
  vortelpp::Feature0504iHeadsetParaEQ* parametric_;
  vortelpp::Feature0514iHeadsetActiveEQ* active_;
  std::optional<std::uint8_t> mic_type_;
  std::optional<std::uint8_t> immersive_type_;
};

}  // namespace hvx::devices
