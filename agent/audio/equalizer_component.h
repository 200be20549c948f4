// A headset's equaliser under "/audio/<device id>/equalizer": the current setting, the presets
// (built-in, the unmatched "EQUALIZER_CUSTOM" setting, the user's stored ones), the limits, and
// adding, removing and selecting presets. Its routes are links of the headset's responder and
// run on the headset's worker thread; it reaches the device only through its mechanism.
#pragma once

#include <memory>
#include <string>

#include "agent/audio/eq_mechanism.h"
#include "agent/audio/eq_preset_store.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::audio {

class equalizer_component : public hvx::router::protobuf_responder {
 public:
  equalizer_component(std::string device_id, std::string model_id, std::uint32_t eq_kind, eq_preset_store& store,
                      std::unique_ptr<eq_mechanism> mechanism, const hvx::router::protobuf_responder& responder);
  ~equalizer_component() override;

  bool get_current_preset(hvx::protocol::audio::EqPreset& preset);
  bool apply_values(const hvx::protocol::audio::EqPreset& preset);
  // Sends the kind's default preset to the device (the headset's factory reset).
  void apply_default_preset();

 private:
  using request_ptr = std::shared_ptr<hvx::router::request>;
  using status = hvx::router::request::status;

  hvx::protocol::audio::EqPreset preset_message(const std::string& id, const eq_config& setting, bool read_only);
  std::string path(const char* format) const;

  status on_equalizer(request_ptr r);
  status on_presets(request_ptr r);
  status on_info(request_ptr r);
  status on_add_preset(request_ptr r);
  status on_remove_preset(request_ptr r);
  status on_preset(request_ptr r);

  std::string device_id_;
  std::string model_id_;
  std::uint32_t eq_kind_;
  eq_preset_store& store_;
  std::unique_ptr<eq_mechanism> mechanism_;
  // The device setting that matches no preset.
  eq_config custom_;
};

}  // namespace hvx::audio
