#include "agent/devices/vortel/endpoints/vortelpp_buttons_customization.h"

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::ButtonCapability;
using hvx::protocol::devices::ButtonCustomization;
using hvx::protocol::devices::ButtonCustomizationIndividual;
using hvx::protocol::devices::ButtonCustomizationList;
namespace paths = vortel_endpoint_paths;

constexpr char wrong_format[] = "wrong format of button customization request";
constexpr char invalid_type[] = "Invalid function type!";
// The headset keeps each press type in a nibble, a button index in a byte.
constexpr std::uint32_t largest_code = 15;
constexpr std::uint32_t largest_index = 255;
constexpr int press_types = 4;

std::uint32_t code_of(std::uint32_t word, int press) { return (word >> (8 * press)) & 0xFF; }

void fill(ButtonCustomization& message, std::uint32_t word) {
  message.set_single_press(code_of(word, 0));
  message.set_long_press(code_of(word, 1));
  message.set_double_press(code_of(word, 2));
  message.set_triple_press(code_of(word, 3));
}

}  // namespace

vortelpp_buttons_customization::vortelpp_buttons_customization(
    std::shared_ptr<vortelpp::Feature0502iHeadsetMisc> feature, std::string id, hvx::router::protobuf_responder& device,
    action_fifo& worker)
    : vortel_endpoint_frame(std::move(id), device, worker), feature_(std::move(feature)) {
  using self = vortelpp_buttons_customization;
  add_get(path(paths::buttons_settings), bind(&self::buttons_settings), nullptr);
  add_set(path(paths::buttons_restore_defaults), bind(&self::restore_defaults), nullptr);
  add_get(path(paths::button_capability), bind(&self::button_capability), payload<ButtonCapability>());
  add_get_set_broadcast(path(paths::button_customization), bind(&self::button_customization),
                        payload<ButtonCustomization>());
  add_get_set_broadcast(path(paths::button_customization_individual), bind(&self::button_customization_individual),
                        payload<ButtonCustomizationIndividual>());
}

vortelpp_buttons_customization::status vortelpp_buttons_customization::buttons_settings(request_ptr request) {
  std::vector<std::uint32_t> words;
  if (!feature_->getButtonGeneralSettings(words)) {
    return request->complete(Result::INVALID_ARG, "Get Button general settings failed");
  }
  ButtonCustomizationList list;
  for (std::size_t i = 0; i < words.size(); ++i) {
    auto* entry = list.add_customizations();
    entry->set_button_index(static_cast<std::uint32_t>(i));
    fill(*entry, words[i]);
  }
  return request->complete_success(list);
}

vortelpp_buttons_customization::status vortelpp_buttons_customization::restore_defaults(request_ptr request) {
  if (!feature_->resetButtonCustomization()) {
    return request->complete(Result::INVALID_ARG, "Reset button customization failed");
  }
  return request->complete_success();
}

vortelpp_buttons_customization::status vortelpp_buttons_customization::button_capability(request_ptr request) {
  ButtonCapability message;
  if (!request->get_payload(message) || message.button_index() > largest_index) {
    return request->complete(Result::INVALID_ARG, "wrong format of button capability request");
  }
  std::vector<std::uint8_t> lists[press_types];
  if (!feature_->getButtonCapability(static_cast<std::uint8_t>(message.button_index()), lists[0], lists[1], lists[2],
                                     lists[3])) {
    return request->complete(Result::INVALID_ARG, "Get Button capability failed");
  }
  for (auto c : lists[0]) message.add_single_press(c);
  for (auto c : lists[1]) message.add_long_press(c);
  for (auto c : lists[2]) message.add_double_press(c);
  for (auto c : lists[3]) message.add_triple_press(c);
  return request->complete_success(message);
}

vortelpp_buttons_customization::status vortelpp_buttons_customization::button_customization(request_ptr request) {
  ButtonCustomization message;
  if (!request->get_payload(message) || message.button_index() > largest_index) {
    return request->complete(Result::INVALID_ARG, wrong_format);
  }
  const auto button = static_cast<std::uint8_t>(message.button_index());
  if (request->is_get()) {
    std::uint32_t word = 0;
    if (!feature_->getButtonCustomization(button, word)) {
      return request->complete(Result::INVALID_ARG, "Get button customization failed");
    }
    fill(message, word);
    return request->complete_success(message);
  }
  const std::uint32_t codes[press_types] = {message.single_press(), message.long_press(), message.double_press(),
                                            message.triple_press()};
  std::uint32_t word = 0;
  for (int press = 0; press < press_types; ++press) {
    // A larger code would spill into the neighbouring press type's nibble.
    if (codes[press] > largest_code) return request->complete(Result::INVALID_ARG, wrong_format);
    word |= codes[press] << (8 * press);
  }
  if (!feature_->setButtonCustomization(button, word)) {
    return request->complete(Result::INVALID_ARG, "Setting button customization failed.");
  }
  return request->complete_success();
}

vortelpp_buttons_customization::status vortelpp_buttons_customization::button_customization_individual(
    request_ptr request) {
  ButtonCustomizationIndividual message;
  if (!request->get_payload(message) || message.button_index() > largest_index) {
    return request->complete(Result::INVALID_ARG, wrong_format);
  }
  const auto button = static_cast<std::uint8_t>(message.button_index());
  const int press = static_cast<int>(message.customization_type());
  if (request->is_get()) {
    std::uint32_t word = 0;
    if (!feature_->getButtonCustomization(button, word)) {
      return request->complete(Result::INVALID_ARG, "Get button individual customization failed");
    }
    if (press < 0 || press >= press_types) return request->complete(Result::INVALID_ARG, invalid_type);
    message.set_customization_value(code_of(word, press));
    return request->complete_success(message);
  }
  if (press < 0 || press >= press_types) return request->complete(Result::INVALID_ARG, invalid_type);
  if (message.customization_value() > largest_code) return request->complete(Result::INVALID_ARG, wrong_format);
  const auto code = static_cast<std::uint8_t>(message.customization_value());
  bool written = false;
  switch (press) {
    case 0: written = feature_->setButtonCustomizationByte0(button, code); break;
    case 1: written = feature_->setButtonCustomizationByte1(button, code); break;
    case 2: written = feature_->setButtonCustomizationByte2(button, code); break;
    default: written = feature_->setButtonCustomizationByte3(button, code); break;
  }
  if (!written) return request->complete(Result::INVALID_ARG, "Setting button individual customization failed.");
  return request->complete_success();
}

}  // namespace hvx::devices
