/*
 * Reads and changes what each headset button does for its four kinds of press. The constructor
 * loads every button's codes and capabilities into two caches with the same indexes, and GET
 * requests are answered from these without asking the headset. A button's four codes are kept
 * packed in one 32-bit word, one byte per press. Each SET builds such a word and goes through
 * write_button, which updates the cache only after the headset accepted it; changes reported by
 * the headset update the same cache on the worker.
 */
#include "agent/devices/vortel/endpoints/vortelpp_buttons_config.h"

#include <limits>

#include "agent/devices/vortel/endpoints/vortel_endpoint_paths.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::devices {

namespace {

using hvx::protocol::Result;
using hvx::protocol::devices::ButtonCapability;
using hvx::protocol::devices::ButtonCustomization;
using hvx::protocol::devices::ButtonCustomizationIndividual;
using hvx::protocol::devices::ButtonCustomizationList;
namespace paths = vortel_endpoint_paths;

constexpr char out_of_range[] = "Button index out of range";
constexpr char invalid_press_type[] = "invalid press type";
// The headset's "no action"; the protocol side calls it 15.
constexpr std::uint8_t no_action = 0xFF;
// Replaced in both directions, so clients never see the headset's 0xFF.
constexpr std::uint32_t protocol_no_action = 15;
// Press numbers run from 0 to 3 for single, long, double and triple. The packed word, the
// capability lists and the code arrays all rely on this order.
constexpr int press_types = 4;

std::uint32_t to_protocol(std::uint8_t code) { return code == no_action ? protocol_no_action : code; }
// Only codes that fit the headset's byte; 15 is its "no action".
bool to_device(std::uint32_t code, std::uint8_t& out) {
  // Tested before the range check because 15 is not passed on as itself: 15 becomes 0xFF, 16 stays
  // 16, and 256 is refused with out left untouched.
  if (code == protocol_no_action) {
    out = no_action;
    return true;
  }
  if (code > std::numeric_limits<std::uint8_t>::max()) return false;
  out = static_cast<std::uint8_t>(code);
  return true;
}

// Press 0 is the lowest byte: from 0x04030201, press 1 gives 0x02. The press must be 0 to 3, or
// the shift leaves the word.
std::uint8_t byte_of(std::uint32_t word, int press) { return static_cast<std::uint8_t>(word >> (8 * press)); }
// Clears one byte and puts the code in its place: 0x04030201 with press 2 and code 0xFF becomes
// 0x04FF0201. The code is widened to 32 bits first so that a shift by 24 stays unsigned.
std::uint32_t with_byte(std::uint32_t word, int press, std::uint8_t code) {
  const auto shift = 8 * press;
  return (word & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(code) << shift);
}
// The inverse of record_of; the two must keep the same byte order, or a write would swap the
// actions of the presses.
std::uint32_t word_of(const vortelpp::ButtonCustomization& b) {
  return static_cast<std::uint32_t>(b.singlePress) | static_cast<std::uint32_t>(b.longPress) << 8 |
         static_cast<std::uint32_t>(b.doublePress) << 16 | static_cast<std::uint32_t>(b.triplePress) << 24;
}
vortelpp::ButtonCustomization record_of(std::uint32_t word) {
  return {byte_of(word, 0), byte_of(word, 1), byte_of(word, 2), byte_of(word, 3)};
}

void fill(ButtonCustomization& message, std::uint32_t word) {
  message.set_single_press(to_protocol(byte_of(word, 0)));
  message.set_long_press(to_protocol(byte_of(word, 1)));
  message.set_double_press(to_protocol(byte_of(word, 2)));
  message.set_triple_press(to_protocol(byte_of(word, 3)));
}

// Capability codes are translated when they are stored, so the cached messages can be sent as they
// are.
void append(google::protobuf::RepeatedField<std::uint32_t>* list, const std::vector<std::uint8_t>& codes) {
  for (auto c : codes) list->Add(to_protocol(c));
}

}  // namespace

vortelpp_buttons_config::vortelpp_buttons_config(std::shared_ptr<vortelpp::Feature063DiHeadsetButtonConfig> feature,
                                                 std::string id, hvx::router::protobuf_responder& device,
                                                 action_fifo& worker, std::function<void()> open_app)
    : vortel_endpoint_frame(std::move(id), device, worker), feature_(std::move(feature)), open_app_(std::move(open_app)) {
  using self = vortelpp_buttons_config;
  add_get(path(paths::buttons_settings), bind(&self::buttons_settings), nullptr);
  add_set(path(paths::buttons_restore_defaults), bind(&self::restore_defaults), nullptr);
  add_get(path(paths::button_capability), bind(&self::button_capability), payload<ButtonCapability>());
  add_get_set_broadcast(path(paths::button_customization), bind(&self::button_customization),
                        payload<ButtonCustomization>());
  add_get_set_broadcast(path(paths::button_customization_individual), bind(&self::button_customization_individual),
                        payload<ButtonCustomizationIndividual>());
  // Subscribed before the first read, so a change made during loading is not lost: its task is
  // queued and applied to the cache afterwards.
  feature_->subscribe([this](std::uint8_t value) { on_press(value); },
                      [this](std::uint8_t index, const vortelpp::ButtonCustomization& b) { on_settings_change(index, b); });

  std::vector<vortelpp::ButtonCustomization> buttons;
  // The routes are already registered. After a failed read they still answer: indexed requests as
  // out of range, and the settings list as empty.
  if (!feature_->getSettings(buttons)) return;
  std::vector<ButtonCapability> capabilities;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    std::vector<std::uint8_t> lists[press_types];
    // One unreadable button leaves the whole cache empty.
    if (!feature_->getButtonCapability(static_cast<std::uint8_t>(i), lists[0], lists[1], lists[2], lists[3])) return;
    ButtonCapability c;
    c.set_button_index(static_cast<std::uint32_t>(i));
    append(c.mutable_single_press(), lists[0]);
    append(c.mutable_long_press(), lists[1]);
    append(c.mutable_double_press(), lists[2]);
    append(c.mutable_triple_press(), lists[3]);
    capabilities.push_back(std::move(c));
  }
  // Filled only after every button was read, so both caches have the same size and an index
  // checked against one is valid for the other.
  for (const auto& b : buttons) settings_.push_back(word_of(b));
  capabilities_ = std::move(capabilities);
}

vortelpp_buttons_config::~vortelpp_buttons_config() { feature_->unsubscribe(); }

vortelpp_buttons_config::status vortelpp_buttons_config::buttons_settings(request_ptr request) {
  ButtonCustomizationList list;
  // One entry, the first button's, whatever the number of buttons.
  if (!settings_.empty()) {
    auto* entry = list.add_customizations();
    entry->set_button_index(0);
    fill(*entry, settings_.front());
  }
  return request->complete_success(list);
}

// Takes the first code of each press type's capability list as its default, for one button only.
// Lists of {3, 5}, {}, {15} and {7} give the bytes 03, FF, FF and 07, which is the word
// 0x07FFFF03.
vortelpp_buttons_config::status vortelpp_buttons_config::restore_defaults(request_ptr request) {
  hvx::protocol::util::Uint64Value index;
  // A request without a readable payload restores button 0.
  if (!request->get_payload(index)) index.set_value(0);
  // Compared at full 64-bit width, before the index is narrowed for the write.
  if (index.value() >= capabilities_.size()) return request->complete(Result::INVALID_ARG, out_of_range);
  const auto& c = capabilities_[index.value()];
  std::uint32_t word = 0;
  const google::protobuf::RepeatedField<std::uint32_t>* lists[press_types] = {&c.single_press(), &c.long_press(),
                                                                             &c.double_press(), &c.triple_press()};
  for (int press = 0; press < press_types; ++press) {
    // Stays in place for a press type whose list is empty, so that press does nothing.
    std::uint8_t code = no_action;
    // The result needs no check: the cached codes came from single headset bytes, so they fit back
    // into one.
    if (!lists[press]->empty()) to_device(lists[press]->Get(0), code);
    word = with_byte(word, press, code);
  }
  return write_button(request, static_cast<std::uint32_t>(index.value()), word);
}

vortelpp_buttons_config::status vortelpp_buttons_config::button_capability(request_ptr request) {
  ButtonCapability asked;
  if (!request->get_payload(asked)) return request->complete(Result::INVALID_ARG, "button_capability wrong format");
  if (asked.button_index() >= capabilities_.size()) return request->complete(Result::INVALID_ARG, out_of_range);
  return request->complete_success(capabilities_[asked.button_index()]);
}

vortelpp_buttons_config::status vortelpp_buttons_config::button_customization(request_ptr request) {
  constexpr char wrong_format[] = "config_for_button_index wrong format";
  ButtonCustomization message;
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  // Guards both methods. With empty caches every index is refused here.
  if (message.button_index() >= settings_.size()) return request->complete(Result::INVALID_ARG, out_of_range);
  if (request->is_get()) {
    ButtonCustomization reply;
    reply.set_button_index(message.button_index());
    fill(reply, settings_[message.button_index()]);
    return request->complete_success(reply);
  }
  const std::uint32_t codes[press_types] = {message.single_press(), message.long_press(), message.double_press(),
                                            message.triple_press()};
  std::uint32_t word = 0;
  for (int press = 0; press < press_types; ++press) {
    std::uint8_t code = 0;
    // All four codes are converted before anything is written, so one bad code rejects the whole
    // message and leaves the button as it was.
    if (!to_device(codes[press], code)) return request->complete(Result::INVALID_ARG, wrong_format);
    word = with_byte(word, press, code);
  }
  return write_button(request, message.button_index(), word);
}

// Reads or changes one press of one button. The headset takes only whole records, so a SET
// replaces one byte of the cached word and writes the other three back unchanged.
vortelpp_buttons_config::status vortelpp_buttons_config::button_customization_individual(request_ptr request) {
  constexpr char wrong_format[] = "Wrong format of config_for_press_type";
  ButtonCustomizationIndividual message;
  if (!request->get_payload(message)) return request->complete(Result::INVALID_ARG, wrong_format);
  if (message.button_index() >= settings_.size()) return request->complete(Result::INVALID_ARG, out_of_range);
  // The enum value is used directly as the press number, so both bounds are checked before it can
  // reach a shift.
  const int press = static_cast<int>(message.customization_type());
  if (press < 0 || press >= press_types) return request->complete(Result::INVALID_ARG, invalid_press_type);
  const auto word = settings_[message.button_index()];
  if (request->is_get()) {
    // The reply reuses the request's message, which already holds the button index and the press
    // type.
    message.set_customization_value(to_protocol(byte_of(word, press)));
    return request->complete_success(message);
  }
  std::uint8_t code = 0;
  if (!to_device(message.customization_value(), code)) return request->complete(Result::INVALID_ARG, wrong_format);
  return write_button(request, message.button_index(), with_byte(word, press, code));
}

// The common last step of the SET routes. The caller must have checked the index, since it is used
// on the cache without a test.
vortelpp_buttons_config::status vortelpp_buttons_config::write_button(request_ptr request, std::uint32_t index,
                                                                      std::uint32_t word) {
  if (!feature_->setSettings(static_cast<std::uint8_t>(index), record_of(word))) {
    return request->complete(Result::INVALID_ARG, "setButtonActions failed");
  }
  // Reached only after the headset accepted the record; a failed write leaves the cache showing
  // the old actions.
  settings_[index] = word;
  return request->complete_success();
}

void vortelpp_buttons_config::on_press(unsigned char value) {
  post([this, value] {
    hvx::util::log_info("[vortelpp_buttons_config] button press [%d]\n", value);
    // Only the value 1 opens the application, and only if a callback was given; other values are
    // just logged.
    if (value == 1 && open_app_) open_app_();
  });
}

void vortelpp_buttons_config::on_settings_change(unsigned char index, const vortelpp::ButtonCustomization& settings) {
  // Packed before posting, because the settings come by reference and the task runs later.
  const auto word = word_of(settings);
  post([this, index, word] {
    // Tested inside the task, where the cache may be read. If loading failed the cache is empty
    // and each report ends here.
    if (index >= settings_.size()) {
      hvx::util::log_warn("[vortelpp_buttons_config] on_settings_change button index out of range\n");
      return;
    }
    hvx::util::log_info("[vortelpp_buttons_config] settings change for button [%d]\n", index);
    settings_[index] = word;
  });
}

}  // namespace hvx::devices
