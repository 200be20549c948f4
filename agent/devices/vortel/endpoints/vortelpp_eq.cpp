#include "agent/devices/vortel/endpoints/vortelpp_eq.h"

#include <limits>

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/ipc/router.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::GenericMode;
using hvx::protocol::devices::ParametrizedEq;
using hvx::protocol::util::Uint64Value;
using eq_setting = vortelpp::Feature0504iHeadsetParaEQ::EQSetting;
namespace paths = vortel_endpoint_paths;

constexpr std::uint8_t mic_flag = 0x01;
constexpr std::uint8_t immersive_flag = 0x20;
constexpr int bands = 5;

ParametrizedEq to_message(const eq_setting& setting) {
  ParametrizedEq out;
  out.set_mode(setting.mode);
  for (const auto& band : setting.bands) {
    auto* b = out.add_bands();
    b->set_frequency(band.frequency);
    b->set_quality_factor(band.qualityFactor);
    b->set_gain(band.gain);
  }
  if (setting.masterGain) out.set_master_gain(*setting.masterGain);
  return out;
}

bool fits_unsigned(std::uint32_t value, std::uint32_t largest) { return value <= largest; }
bool fits_signed_byte(std::int32_t value) { return value >= -128 && value <= 127; }

// Only with five bands whose values their fields carry.
bool to_setting(const ParametrizedEq& message, eq_setting& out) {
  if (message.bands_size() != bands || !fits_unsigned(message.mode(), 0xFF)) return false;
  eq_setting setting;
  setting.mode = static_cast<std::uint8_t>(message.mode());
  for (int i = 0; i < bands; ++i) {
    const auto& b = message.bands(i);
    if (!fits_unsigned(b.frequency(), 0xFFFF) || !fits_unsigned(b.quality_factor(), 0xFF) || !fits_signed_byte(b.gain())) {
      return false;
    }
    setting.bands[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(b.frequency()),
                                                  static_cast<std::uint8_t>(b.quality_factor()),
                                                  static_cast<std::int8_t>(b.gain())};
  }
  if (message.has_master_gain()) {
    if (!fits_signed_byte(message.master_gain())) return false;
    setting.masterGain = static_cast<std::int8_t>(message.master_gain());
  }
  out = setting;
  return true;
}

}  // namespace

vortelpp_eq::vortelpp_eq(vortelpp::Feature0201iEQSet* eq_set, vortelpp::Feature020DiAdvancedParaEQ* advanced,
                         vortelpp::Feature0504iHeadsetParaEQ* parametric, vortelpp::Feature0514iHeadsetActiveEQ* active,
                         std::string id, hvx::router::protobuf_responder& device, action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker),
      eq_set_(eq_set),
      advanced_(advanced),
      parametric_(parametric),
      active_(active) {
  if (advanced_) {
    add_get_set_broadcast(path(paths::mic_eq), bind(&vortelpp_eq::mic_eq), payload<Uint64Value>());
    add_get_set_broadcast(path(paths::immersive_call), bind(&vortelpp_eq::immersive_call), payload<Uint64Value>());
    advanced_->subscribe([this](std::uint8_t type, std::uint8_t value) { advanced_eq_changed(type, value); });
    std::vector<vortelpp::EQInfo> types;
    if (advanced_->getEQInfo(types)) {
      // Every entry is tested for both flags; a later one overrides an earlier.
      for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i].flags & mic_flag) mic_type_ = static_cast<std::uint8_t>(i);
        if (types[i].flags & immersive_flag) immersive_type_ = static_cast<std::uint8_t>(i);
      }
    }
  }
  if (parametric_) {
    add_get_set_broadcast(path(paths::parametrized_eq), bind(&vortelpp_eq::parametrized_eq), payload<ParametrizedEq>());
    parametric_->subscribe([this](const eq_setting& setting) { parametrized_eq_changed(setting); });
  }
  if (active_) {
    add_get_set_broadcast(path(paths::active_eq), bind(&vortelpp_eq::active_eq), payload<GenericMode>());
    active_->subscribe([this](std::uint8_t mode) { active_eq_changed(mode); });
  }
}

vortelpp_eq::~vortelpp_eq() {
  if (advanced_) advanced_->unsubscribe();
  if (parametric_) parametric_->unsubscribe();
  if (active_) active_->unsubscribe();
}

bool vortelpp_eq::read_eq_config(eq_config& config) {
  vortelpp::EQSetData data;
  // A reply without all five gains leaves the missing ones at 0.
  if (eq_set_ == nullptr || !eq_set_->getEQSet(data)) return false;
  config.mode = data.presetId;
  config.values.clear();
  for (auto gain : data.gains) config.values.push_back(static_cast<float>(gain));
  return true;
}

vortelpp_eq::status vortelpp_eq::selection(request_ptr request, const std::optional<std::uint8_t>& type,
                                           const selection_texts& texts) {
  if (!type) return request->complete(Result::INVALID_ARG, texts.missing);
  Uint64Value message;
  if (request->is_get()) {
    std::uint8_t value = 0;
    if (!advanced_->getActiveEq(*type, value)) return request->complete(Result::INVALID_ARG, texts.read_failed);
    message.set_value(value);
    return request->complete_success(message);
  }
  if (!request->get_payload(message) || message.value() > std::numeric_limits<std::uint8_t>::max()) {
    return request->complete(Result::INVALID_ARG, texts.wrong_format);
  }
  if (!advanced_->setActiveEq(*type, static_cast<std::uint8_t>(message.value()))) {
    return request->complete(Result::INVALID_ARG, texts.write_failed);
  }
  return request->complete_success();
}

vortelpp_eq::status vortelpp_eq::mic_eq(request_ptr request) {
  return selection(std::move(request), mic_type_,
                   {"Mic EQ missing", "Get mic EQ failed", "Cannot unpack mic EQ req", "Setting mic EQ failed"});
}

vortelpp_eq::status vortelpp_eq::immersive_call(request_ptr request) {
  return selection(std::move(request), immersive_type_,
                   {"Immersive call missing", "Get immersive call failed", "Cannot unpack immersive call req",
                    "Setting immersive call failed"});
}

vortelpp_eq::status vortelpp_eq::parametrized_eq(request_ptr request) {
  if (request->is_get()) {
    eq_setting setting;
    if (!parametric_->getUserEQ(setting)) return request->complete(Result::INVALID_ARG, "Get parametrized EQ failed");
    return request->complete_success(to_message(setting));
  }
  ParametrizedEq message;
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, "Cannot unpack parametrized EQ req");
  eq_setting setting;
  if (!to_setting(message, setting)) return request->complete(Result::INVALID_ARG, "Cannot parse parametrized EQ req");
  if (!parametric_->setUserEQ(setting)) return request->complete(Result::INVALID_ARG, "Setting parametrized EQ failed");
  return request->complete_success();
}

vortelpp_eq::status vortelpp_eq::active_eq(request_ptr request) {
  GenericMode message;
  if (request->is_get()) {
    std::uint8_t mode = 0;
    if (!active_->getActiveEQ(mode)) return request->complete(Result::INVALID_ARG, "Get active EQ failed");
    message.set_mode(mode);
    return request->complete_success(message);
  }
  if (!request->get_payload(message) || message.mode() > std::numeric_limits<std::uint8_t>::max()) {
    return request->complete(Result::INVALID_ARG, "Wrong format of active EQ req");
  }
  if (!active_->setActiveEQ(static_cast<std::uint8_t>(message.mode()))) {
    return request->complete(Result::INVALID_ARG, "Setting active EQ failed");
  }
  return request->complete_success();
}

void vortelpp_eq::advanced_eq_changed(std::uint8_t type, std::uint8_t value) {
  post([this, type, value] {
    Uint64Value message;
    message.set_value(value);
    if (mic_type_ && *mic_type_ == type) hvx::router::broadcast(path(paths::mic_eq), message);
    if (immersive_type_ && *immersive_type_ == type) hvx::router::broadcast(path(paths::immersive_call), message);
  });
}

void vortelpp_eq::parametrized_eq_changed(const eq_setting& setting) {
  post([this, setting] { hvx::router::broadcast(path(paths::parametrized_eq), to_message(setting)); });
}

void vortelpp_eq::active_eq_changed(std::uint8_t mode) { post_mode_broadcast(path(paths::active_eq), mode); }

}  // namespace hvx::devices
