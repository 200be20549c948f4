// The haptic player.
#include "agent/devices/vexo/responders/haptic_player.h"

#include "agent/actions/haptics.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/haptic.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;

namespace {
constexpr std::uint8_t no_device_waveform = 0xFF;
}  // namespace

vexo_haptic_player::vexo_haptic_player(vexo::IHidDevice& device, const hvx::router::protobuf_responder& parent,
                                       action_fifo& worker)
    : vexo_responder(parent, worker), feature_(acquire_feature<vexo::Feature19B0Haptic>(device)) {
  if (!feature_) return;
  hvx::util::log_info("[vexo_haptic] Device has haptic feature [%s]\n", log_id());
  add_set(path(haptic_paths::play), bind(&vexo_haptic_player::on_play),
          std::make_shared<hvx::protocol::haptic::HapticPlayRequest>());
  add_subscribe(haptic_paths::after_effects, bind(&vexo_haptic_player::on_play_after_effects),
                std::make_shared<hvx::protocol::devices::AfterEventEffects>());
}

request_status vexo_haptic_player::not_supported(request_ptr request) {
  hvx::util::log_error("[vexo_haptic] Device [%s] does not support haptic feature\n", log_id());
  return request->complete(Result::NOT_FOUND, "Device does not support haptic feature");
}

request_status vexo_haptic_player::on_play(request_ptr request) {
  if (!feature_) return not_supported(request);
  hvx::protocol::haptic::HapticPlayRequest play;
  if (!request->get_payload(play)) return request->complete(Result::INVALID_ARG, "Ill-formed HapticWaveform request");
  std::uint8_t waveform = no_device_waveform;
  if (play.has_waveform()) {
    // The protocol counts from 1; NO_WAVEFORM wraps to 0xFF.
    waveform = static_cast<std::uint8_t>(play.waveform() - 1);
  } else if (play.has_event_name()) {
    const auto effect = default_haptic_for_event(play.event_name());
    if (!effect) return request->complete_success();
    waveform = *effect;
  }
  if (waveform == no_device_waveform) return request->complete_success();
  if (!feature_->playWaveform(waveform)) {
    hvx::util::log_error("[vexo_haptic::play_handler] Failed to play waveform [%d] on the device [%s]\n", waveform,
                         log_id());
    return request->complete(Result::FAULTED, "Failed to play haptic waveform");
  }
  return request->complete_success();
}

request_status vexo_haptic_player::on_play_after_effects(request_ptr request) {
  if (!feature_) return not_supported(request);
  hvx::protocol::devices::AfterEventEffects effects;
  if (!request->get_payload(effects)) return request->complete(Result::INVALID_ARG, "Ill-formed PostEventEffect");
  if (const auto effect = default_haptic_for_event(effects.event_name())) {
    feature_->playWaveformInContext(*effect, haptic_event_context(effects.event_name()));
  }
  return request->complete_success();
}

}  // namespace hvx::devices
