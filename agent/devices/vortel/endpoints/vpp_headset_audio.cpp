/*
 * Serves the audio controls of a headset: mute, noise cancelling, its button, sidetone and the SBC
 * bitpool. The constructor registers routes by what the nameplate says the headset can do, then
 * subscribes to four kinds of event. Requests go straight to the feature and are answered from its
 * result, with no value cached here. Events take the other way: each is posted as an action that
 * builds a message and broadcasts it, so a successful SET sends no broadcast of its own.
 */
#include "agent/devices/vortel/endpoints/vpp_headset_audio.h"

#include "agent/devices/framework/core/product_kind.h"
#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/router.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::BitpoolInfo;
using hvx::protocol::devices::HeadsetAudio;
namespace paths = vortel_endpoint_paths;

constexpr char wrong_format[] = "wrong format of headset audio request";
// The headset of this kind keeps a new sidetone level only after a second write of 255.
constexpr product_kind saves_sidetone_kind = 7;
constexpr std::uint8_t save_sidetone = 255;
// What a GET of the level can answer, the sign in bit 4 and the magnitude below it.
constexpr int sidetone_limit = 15;

// Used for the GET reply and for the broadcast, so both treat the long press alike: it stays unset
// when the headset gave none, rather than being sent as 0.
HeadsetAudio with_customization(const vortelpp::AncCustomization& customization) {
  HeadsetAudio out;
  out.set_anc_customization(customization.customization);
  if (customization.longPress) out.set_anc_long_press(*customization.longPress);
  return out;
}

}  // namespace

vpp_headset_audio::vpp_headset_audio(std::string id, vortelpp_nameplate nameplate,
                                     vortelpp::Feature0500iHeadsetAudio& feature,
                                     hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker), nameplate_(std::move(nameplate)), feature_(feature) {
  // The constructor's parameter has been moved from by now, so the capabilities must be read from
  // the member.
  const auto& p = nameplate_;
  using self = vpp_headset_audio;
  // One flag is enough to open the route, and the handler is the same whatever the number of
  // states; it leaves it to the headset to refuse a state.
  if (p.two_state_anc || p.three_state_anc || p.four_state_anc || p.five_state_anc) {
    add_get_set_broadcast(path(paths::anc), bind(&self::anc), payload<HeadsetAudio>());
  }
  if (p.anc_button_customization) {
    add_get_set_broadcast(path(paths::anc_button_customization), bind(&self::anc_customization),
                          payload<HeadsetAudio>());
  }
  if (p.sidetone) {
    add_get_set_broadcast(path(paths::sidetone_level), bind(&self::sidetone_level), payload<HeadsetAudio>());
    // The on/off switch has a route of its own that takes SET alone, while the level next to it
    // can also be read and is broadcast.
    add_set(path(paths::sidetone), bind(&self::sidetone), payload<HeadsetAudio>());
  }
  if (p.sbc_bitpool) add_get_set(path(paths::sbc_bitpool), bind(&self::sbc_bitpool), payload<BitpoolInfo>());
  if (p.kind != kinds::vortel_dock) add_get_set_broadcast(path(paths::mute), bind(&self::mute), payload<HeadsetAudio>());
  // Subscribed whatever routes there are: a level event of a headset without the sidetone
  // capability is still broadcast.
  feature_.subscribe([this](bool muted) { audio_event_mute(muted); },
                     [this](std::uint8_t anc) { audio_event_anc_status(anc); },
                     [this](const vortelpp::AncCustomization& c) { audio_event_anc_customization(c); },
                     [this](std::uint8_t level) { audio_event_sidetone_level(level); });
}

// The four handlers capture this, so they must be gone before the object is.
vpp_headset_audio::~vpp_headset_audio() { feature_.unsubscribe(); }

// Registered for GET and SET alike, so it branches on the request; the other handlers with both
// verbs follow the same pattern. A SET is answered without a payload.
vpp_headset_audio::status vpp_headset_audio::mute(request_ptr request) {
  HeadsetAudio message;
  if (request->is_get()) {
    bool muted = false;
    if (!feature_.getMute(muted)) return request->complete(Result::INVALID_ARG, "Get mute data failed");
    message.set_mute(muted);
    return request->complete_success(message);
  }
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  if (!feature_.setMute(message.mute())) return request->complete(Result::INVALID_ARG, "Setting mute failed.");
  return request->complete_success();
}

// The value is passed on as the headset's own number in both directions, with no translation to
// named modes.
vpp_headset_audio::status vpp_headset_audio::anc(request_ptr request) {
  HeadsetAudio message;
  if (request->is_get()) {
    std::uint8_t value = 0;
    if (!feature_.getAnc(value)) return request->complete(Result::INVALID_ARG, "Get ANC data failed");
    message.set_anc(value);
    return request->complete_success(message);
  }
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  if (!feature_.setAnc(static_cast<std::uint8_t>(message.anc()))) {
    return request->complete(Result::INVALID_ARG, "Setting ANC failed.");
  }
  return request->complete_success();
}

// The long press is optional in both directions. A SET that omits it leaves longPress empty, so
// the feature can tell a missing value from a 0.
vpp_headset_audio::status vpp_headset_audio::anc_customization(request_ptr request) {
  HeadsetAudio message;
  if (request->is_get()) {
    vortelpp::AncCustomization value;
    if (!feature_.getAncCustomization(value)) {
      return request->complete(Result::INVALID_ARG, "Get ANC customization failed");
    }
    return request->complete_success(with_customization(value));
  }
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  vortelpp::AncCustomization value;
  value.customization = static_cast<std::uint8_t>(message.anc_customization());
  if (message.has_anc_long_press()) value.longPress = static_cast<std::uint8_t>(message.anc_long_press());
  if (!feature_.setAncCustomization(value)) {
    return request->complete(Result::INVALID_ARG, "Setting ANC customization failed.");
  }
  return request->complete_success();
}

// A SET can take two writes, the level and then, for one product kind, the save. The range check
// comes before both, so a level of 16 or -16 is refused without touching the headset, while 15 and
// -15 pass.
vpp_headset_audio::status vpp_headset_audio::sidetone_level(request_ptr request) {
  HeadsetAudio message;
  if (request->is_get()) {
    // The level is signed here, so a negative one reaches the message as negative; the event
    // handler gets an unsigned byte instead.
    std::int8_t level = 0;
    if (!feature_.getSidetoneLevel(level)) {
      return request->complete(Result::INVALID_ARG, "Get Sidetone level data failed");
    }
    message.set_sidetone_level(level);
    return request->complete_success(message);
  }
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  constexpr char failed[] = "Setting Sidetone level failed.";
  const int level = message.sidetone_level();
  // The headset reads the low 8 bits as they come (-3 goes as 0xFD); a level outside what a
  // GET can answer would reach it as some other level.
  if (level < -sidetone_limit || level > sidetone_limit) return request->complete(Result::INVALID_ARG, failed);
  if (!feature_.setSidetoneLevel(static_cast<std::uint8_t>(level))) {
    return request->complete(Result::INVALID_ARG, failed);
  }
  // The save follows an accepted level. If it fails, the request fails although the headset has
  // already taken the new level, so an error here does not mean that nothing changed.
  if (nameplate_.kind == saves_sidetone_kind && !feature_.setSidetoneLevel(save_sidetone)) {
    return request->complete(Result::INVALID_ARG, "Saving sidetone level failed.");
  }
  return request->complete_success();
}

// There is no GET branch because the route is registered with add_set. This switches sidetone on
// or off and does not touch the level.
vpp_headset_audio::status vpp_headset_audio::sidetone(request_ptr request) {
  HeadsetAudio message;
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  if (!feature_.setSidetoneEnabled(message.sidetone())) {
    return request->complete(Result::INVALID_ARG, "Setting Sidetone failed.");
  }
  return request->complete_success();
}

// A GET returns the switch and both bitpool values, but a SET uses just the switch: values sent
// along with it are ignored without an error.
vpp_headset_audio::status vpp_headset_audio::sbc_bitpool(request_ptr request) {
  BitpoolInfo message;
  if (request->is_get()) {
    bool enabled = false;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    if (!feature_.getSbcBitpool(enabled, first, second)) {
      return request->complete(Result::INVALID_ARG, "Get SBC bitpool data failed");
    }
    message.set_enabled(enabled);
    message.set_bitpool_value1(first);
    message.set_bitpool_value2(second);
    return request->complete_success(message);
  }
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, "wrong format of bitpool info request");
  // The headset chooses the values itself; only the switch is sent.
  if (!feature_.setSbcBitpoolEnabled(message.enabled())) {
    return request->complete(Result::INVALID_ARG, "Setting SBC bitpool data failed.");
  }
  return request->complete_success();
}

// Posted rather than broadcast inside the feature's callback. The value is captured by copy, so
// the action does not depend on the caller's data; the three handlers below do the same.
void vpp_headset_audio::audio_event_mute(bool muted) {
  post([this, muted] {
    HeadsetAudio message;
    message.set_mute(muted);
    hvx::router::broadcast(path(paths::mute), message);
  });
}

void vpp_headset_audio::audio_event_anc_status(std::uint8_t anc) {
  post([this, anc] {
    HeadsetAudio message;
    message.set_anc(anc);
    hvx::router::broadcast(path(paths::anc), message);
  });
}

// The parameter is a reference that may end with the callback, so the action holds a copy of the
// whole structure, including the optional long press.
void vpp_headset_audio::audio_event_anc_customization(const vortelpp::AncCustomization& customization) {
  post([this, customization] {
    hvx::router::broadcast(path(paths::anc_button_customization), with_customization(customization));
  });
}

void vpp_headset_audio::audio_event_sidetone_level(std::uint8_t level) {
  // The raw byte: 0x13 is broadcast as 19 where a GET answers -3.
  post([this, level] {
    HeadsetAudio message;
    message.set_sidetone_level(level);
    hvx::router::broadcast(path(paths::sidetone_level), message);
  });
}

}  // namespace hvx::devices
