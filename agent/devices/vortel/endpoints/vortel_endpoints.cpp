/*
 * Builds the endpoint for one requested kind, or answers null when the headset lacks the feature
 * behind it. Each case checks its feature pointers first, because the constructors then receive
 * dereferenced features or raw pointers. The device's responder and worker queue go into each
 * endpoint, so its requests and callbacks meet on that one queue. Most features are lent and not
 * handed over, so the device has to keep them alive longer than the endpoints built from them.
 */
#include "agent/devices/vortel/endpoints/vortel_endpoints.h"

#include "agent/devices/vortel/endpoints/vortelpp_battery.h"
#include "agent/devices/vortel/endpoints/vortelpp_bt_speakerphone.h"
#include "agent/devices/vortel/endpoints/vortelpp_buttons_config.h"
#include "agent/devices/vortel/endpoints/vortelpp_buttons_customization.h"
#include "agent/devices/vortel/endpoints/vortelpp_ear_detection.h"
#include "agent/devices/vortel/endpoints/vortelpp_eq.h"
#include "agent/devices/vortel/endpoints/vortelpp_hearing_protection.h"
#include "agent/devices/vortel/endpoints/vortelpp_wind_detection.h"
#include "agent/devices/vortel/endpoints/vpp_audio_status.h"
#include "agent/devices/vortel/endpoints/vpp_connection_history.h"
#include "agent/devices/vortel/endpoints/vpp_headset_audio.h"
#include "agent/devices/vortel/vortelpp_catalog.h"

namespace hvx::devices {

// The services are taken by value and copied into the callable, so it stays usable after the
// caller's own struct is gone.
vortel_endpoint_factory vortel_feature_endpoints(vortel_endpoint_services services) {
  // The return type is spelled out because the branches return nullptr and pointers to different
  // endpoint classes, from which no common type could be deduced.
  return [services](vortel_endpoint_kind kind, const vortel_endpoint_arguments& a) -> std::unique_ptr<vortel_endpoint> {
    const auto& f = a.features;
    switch (kind) {
      case vortel_endpoint_kind::battery:
        // One of the two features is enough. The endpoint receives the other as null and leaves
        // out its route.
        if (!f.battery && !f.battery_saver) return nullptr;
        return std::make_unique<vortelpp_battery>(f.battery.get(), f.battery_saver.get(), a.battery_id, a.responder,
                                                  a.fifo);
      case vortel_endpoint_kind::headset_audio:
        // The feature is passed as a reference below, so this test must come before the
        // dereference.
        if (!f.headset_audio) return nullptr;
        return std::make_unique<vpp_headset_audio>(a.box_id, a.nameplate, *f.headset_audio, a.responder, a.fifo);
      case vortel_endpoint_kind::wind_detection:
        if (!f.bool_state) return nullptr;
        return std::make_unique<vortelpp_wind_detection>(a.box_id, *f.bool_state, a.responder, a.fifo);
      case vortel_endpoint_kind::audio_status:
        if (!f.bt_connection) return nullptr;
        return std::make_unique<vpp_audio_status>(a.box_id, f.bt_connection.get(), a.responder, a.fifo);
      case vortel_endpoint_kind::buttons_config:
        if (!f.button_config) return nullptr;
        // The button feature is passed as a shared pointer, so this endpoint keeps it alive
        // itself. The callback may be empty; the endpoint tests it before calling.
        return std::make_unique<vortelpp_buttons_config>(f.button_config, a.box_id, a.responder, a.fifo,
                                                         services.open_suite_app);
      case vortel_endpoint_kind::buttons_customization:
        if (!f.headset_misc) return nullptr;
        return std::make_unique<vortelpp_buttons_customization>(f.headset_misc, a.box_id, a.responder, a.fifo);
      case vortel_endpoint_kind::ear_detection:
        // Any one of the three features justifies the endpoint; null is returned only when all are
        // missing.
        if (!f.in_ear_detection && !f.auto_call_answer && !f.auto_mute_on_call) return nullptr;
        return std::make_unique<vortelpp_ear_detection>(f.in_ear_detection.get(), f.auto_call_answer.get(),
                                                        f.auto_mute_on_call.get(), a.box_id, a.responder, a.fifo);
      case vortel_endpoint_kind::hearing_protection:
        if (!f.anti_startle && !f.noise_exposure && !f.noise_reduction) return nullptr;
        return std::make_unique<vortelpp_hearing_protection>(f.anti_startle.get(), f.noise_exposure.get(),
                                                             f.noise_reduction.get(), a.nameplate, a.box_id,
                                                             a.responder, a.fifo);
      case vortel_endpoint_kind::eq:
        // Four independent features feed this endpoint, and it is built as soon as one is there,
        // so up to three of the pointers may be null.
        if (!f.eq_set && !f.advanced_para_eq && !f.para_eq && !f.active_eq) return nullptr;
        return std::make_unique<vortelpp_eq>(f.eq_set.get(), f.advanced_para_eq.get(), f.para_eq.get(),
                                             f.active_eq.get(), a.box_id, a.responder, a.fifo);
      case vortel_endpoint_kind::connection_history:
        // The same connection feature also serves the audio_status kind, so two endpoints can hold
        // it at once.
        if (!f.bt_connection) return nullptr;
        return std::make_unique<vpp_connection_history>(a.box_id, a.key, f.bt_connection.get(),
                                                        a.catalog.product_alias_pairs(), a.responder, a.fifo);
      case vortel_endpoint_kind::speakerphone:
        if (!f.speakerphone) return nullptr;
        return std::make_unique<vortelpp_bt_speakerphone>(*f.speakerphone, a.box_id, a.catalog, a.responder, a.fifo);
      case vortel_endpoint_kind::voice_prompt:
        if (!f.earcon) return nullptr;
        return std::make_unique<vpp_voice_prompt>(a.box_id, a.language_target, a.nameplate, a.device.get(), *f.earcon,
                                                  a.responder, a.fifo, a.setup, services.voice_prompt);
      // A kind without a case gets the same null as a missing feature, so the caller cannot tell
      // the two apart.
      default:
        return nullptr;
    }
  };
}

}  // namespace hvx::devices
