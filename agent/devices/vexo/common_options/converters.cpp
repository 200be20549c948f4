// The option records to and from their protocol messages.
#include "agent/devices/vexo/common_options/converters.h"

#include <optional>

namespace hvx::devices::common_options {
namespace {

namespace graphics = hvx::protocol::graphics;

constexpr std::uint32_t last_action = 52;
constexpr std::uint32_t last_meeting_app = 1;
constexpr std::uint32_t last_meeting_control = 8;
constexpr std::uint32_t last_preview_control = 2;
constexpr std::uint32_t last_direction = 1;

// The durations are 64-bit inside and 32-bit on the wire.
std::uint32_t wire(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// Types that may not stand inside a gesture or multi-click slot (the same number on both
// sides of the table).
bool allowed_in_slot(std::uint32_t type) {
  switch (type) {
    case ACTION_GLARION:
    case ACTION_GESTURE_KEYSTROKE:
    case ACTION_GESTURE_PAN:
    case ACTION_GESTURE_ZOOM_ROTATE:
    case ACTION_GESTURE_VOLUME_CONTROL:
    case ACTION_MULTI_CLICK:
      return false;
    default:
      return true;
  }
}

// The slot's action type as the message writes it; none when the slot may not hold it.
std::optional<proto::BackendAction> slot_action_to_proto(action_type type) {
  action_type mapped = ACTION_DO_NOTHING;
  if (!allowed_in_slot(static_cast<std::uint32_t>(type)) ||
      !from_proto_action_type(static_cast<std::uint32_t>(type), mapped)) {
    return std::nullopt;
  }
  return static_cast<proto::BackendAction>(mapped);
}

// Both slot records hold the same eight parameter records; the first present one in this
// order is the one a message carries.
template <class Record, class Message>
bool write_common_params(const Record& slot, Message& out) {
  if (slot.url) {
    *out.mutable_url_params() = to_proto_url_params(*slot.url);
  } else if (slot.path) {
    *out.mutable_path_params() = to_proto_path_params(*slot.path);
  } else if (slot.meeting) {
    *out.mutable_meeting_params() = to_proto_meeting_params(*slot.meeting);
  } else if (slot.rerazu_preview) {
    *out.mutable_rerazu_preview_params() = to_proto_rerazu_preview_params(*slot.rerazu_preview);
  } else if (slot.switch_apps) {
    *out.mutable_switch_apps_params() = to_proto_switch_apps_params(*slot.switch_apps);
  } else if (slot.macro) {
    *out.mutable_macro_params() = to_proto_macro_params(*slot.macro);
  } else if (slot.keystroke) {
    *out.mutable_keystroke_params() = to_proto_keystroke_params(*slot.keystroke);
  } else if (slot.unicode) {
    *out.mutable_unicode_params() = to_proto_unicode_params(*slot.unicode);
  } else {
    return false;
  }
  return true;
}

template <class Message, class Record>
void read_common_params(const Message& in, Record& out) {
  switch (in.params_case()) {
    case Message::kUrlParams: out.url = from_proto_url_params(in.url_params()); break;
    case Message::kPathParams: out.path = from_proto_path_params(in.path_params()); break;
    case Message::kMeetingParams: out.meeting = from_proto_meeting_params(in.meeting_params()); break;
    case Message::kRerazuPreviewParams:
      out.rerazu_preview = from_proto_rerazu_preview_params(in.rerazu_preview_params());
      break;
    case Message::kSwitchAppsParams: out.switch_apps = from_proto_switch_apps_params(in.switch_apps_params()); break;
    case Message::kMacroParams: out.macro = from_proto_macro_params(in.macro_params()); break;
    case Message::kKeystrokeParams: out.keystroke = from_proto_keystroke_params(in.keystroke_params()); break;
    case Message::kUnicodeParams: out.unicode = from_proto_unicode_params(in.unicode_params()); break;
    default: break;
  }
}

// The type a slot message gives, or do-nothing; true when its parameters are to be read.
template <class Message>
bool slot_action_from_proto(const Message& in, action_type& type) {
  type = ACTION_DO_NOTHING;
  if (!in.has_action()) return false;
  const auto number = static_cast<std::uint32_t>(in.action());
  action_type mapped = ACTION_DO_NOTHING;
  if (!allowed_in_slot(number) || !from_proto_action_type(number, mapped)) return false;
  type = mapped;
  return true;
}

glarion_effect_params effect_params_of(const graphics::GlarionParams::EffectParams& in) {
  glarion_effect_params out;
  if (in.has_size()) out.size = in.size();
  if (in.has_color()) out.color = in.color();
  if (in.has_secondary_color()) out.secondary_color = in.secondary_color();
  if (in.has_cursor_control()) out.cursor_control = in.cursor_control();
  if (in.has_freeze()) out.freeze = in.freeze();
  return out;
}

bool carries_any(const graphics::GlarionParams::EffectParams& in) {
  return in.has_size() || in.has_color() || in.has_secondary_color() || in.has_cursor_control() || in.has_freeze();
}

}  // namespace

bool from_proto_action_type(std::uint32_t protocol_action, action_type& out) {
  if (protocol_action > last_action) return false;
  switch (protocol_action) {
    case 37: out = static_cast<action_type>(38); break;
    case 38: out = static_cast<action_type>(37); break;
    default: out = static_cast<action_type>(protocol_action); break;
  }
  return true;
}

proto::PathParams to_proto_path_params(const std::string& path) {
  proto::PathParams out;
  out.set_path(path);
  return out;
}

std::string from_proto_path_params(const proto::PathParams& params) { return params.path(); }

proto::UrlParams to_proto_url_params(const url_params& params) {
  proto::UrlParams out;
  out.set_url(params.url);
  for (const auto& flag : params.flags) out.add_flags(flag);
  if (params.app) out.set_app(*params.app);
  return out;
}

url_params from_proto_url_params(const proto::UrlParams& params) {
  url_params out;
  out.url = params.url();
  out.flags.assign(params.flags().begin(), params.flags().end());
  if (params.has_app()) out.app = params.app();
  return out;
}

proto::MeetingParams to_proto_meeting_params(const meeting_params& params) {
  proto::MeetingParams out;
  if (params.app <= last_meeting_app) out.set_app(static_cast<proto::MeetingParams::App>(params.app));
  if (params.control <= last_meeting_control) out.set_control(static_cast<proto::MeetingParams::Control>(params.control));
  return out;
}

meeting_params from_proto_meeting_params(const proto::MeetingParams& params) {
  meeting_params out;
  out.app = params.app() == proto::MeetingParams::TEAMS ? 1 : 0;
  const auto control = static_cast<std::uint32_t>(params.control());
  out.control = control >= 1 && control <= last_meeting_control ? control : 0;
  return out;
}

proto::RerazuPreviewParams to_proto_rerazu_preview_params(std::uint32_t control) {
  proto::RerazuPreviewParams out;
  if (control <= last_preview_control) out.set_control(static_cast<proto::RerazuPreviewParams::Control>(control));
  return out;
}

std::uint32_t from_proto_rerazu_preview_params(const proto::RerazuPreviewParams& params) {
  switch (params.control()) {
    case proto::RerazuPreviewParams::CLOSE: return 2;
    case proto::RerazuPreviewParams::HIDE: return 1;
    default: return 0;
  }
}

proto::SwitchAppsParams to_proto_switch_apps_params(bool next) {
  proto::SwitchAppsParams out;
  out.set_next(next);
  return out;
}

bool from_proto_switch_apps_params(const proto::SwitchAppsParams& params) { return params.next(); }

proto::KeystrokeParams to_proto_keystroke_params(const keystroke_params& params) {
  proto::KeystrokeParams out;
  if (params.keystroke_id) out.set_keystroke_id(*params.keystroke_id);
  for (const auto& key : params.keys) out.add_keys(key);
  return out;
}

keystroke_params from_proto_keystroke_params(const proto::KeystrokeParams& params) {
  keystroke_params out;
  if (params.has_keystroke_id()) out.keystroke_id = params.keystroke_id();
  out.keys.assign(params.keys().begin(), params.keys().end());
  return out;
}

proto::MacroParams to_proto_macro_params(const macro_params& params) {
  proto::MacroParams out;
  if (params.macro_id) out.set_macro_id(*params.macro_id);
  for (const auto& action : params.actions) {
    if (action.key) {
      auto* key = out.add_macros()->mutable_key();
      key->set_name(action.key->name);
      key->set_press(action.key->press);
    } else if (action.pause) {
      out.add_macros()->set_pause(wire(*action.pause));
    }
  }
  return out;
}

macro_params from_proto_macro_params(const proto::MacroParams& params) {
  macro_params out;
  if (params.has_macro_id()) out.macro_id = params.macro_id();
  for (const auto& action : params.macros()) {
    macro_action entry;
    if (action.has_key()) {
      entry.key = macro_action::key_event{action.key().name(), action.key().press()};
    } else if (action.macro_case() == proto::MacroParams::Action::kPause) {
      entry.pause = action.pause();
    } else {
      continue;
    }
    out.actions.push_back(std::move(entry));
  }
  return out;
}

proto::UnicodeParams to_proto_unicode_params(const code_point_lists& lists) {
  proto::UnicodeParams out;
  for (const auto& list : lists) {
    auto* values = out.add_code_points();
    for (const auto& text : list) values->add_values()->set_string_value(text);
  }
  return out;
}

code_point_lists from_proto_unicode_params(const proto::UnicodeParams& params) {
  code_point_lists out;
  for (const auto& list : params.code_points()) {
    std::vector<std::string> texts;
    for (const auto& value : list.values()) {
      if (value.kind_case() != google::protobuf::Value::kStringValue) return {};
      texts.push_back(value.string_value());
    }
    out.push_back(std::move(texts));
  }
  return out;
}

proto::ScrollParams to_proto_scroll_params(const scroll_params& params) {
  proto::ScrollParams out;
  out.set_scrolling_speed(params.scrolling_speed);
  if (params.direction <= last_direction) out.set_direction(static_cast<proto::ScrollParams::Direction>(params.direction));
  if (params.legacy) out.set_legacy(*params.legacy);
  return out;
}

scroll_params from_proto_scroll_params(const proto::ScrollParams& params) {
  scroll_params out;
  out.direction = params.direction() == proto::ScrollParams::RIGHT ? 1 : 0;
  out.scrolling_speed = params.scrolling_speed();
  if (params.has_legacy()) out.legacy = params.legacy();
  return out;
}

void to_proto_gesture(const slot_action& slot, proto::GesturesParams::Gesture& out) {
  const auto action = slot_action_to_proto(slot.type);
  out.set_action(action.value_or(proto::ACTION_DO_NOTHING));
  if (action) write_common_params(slot, out);
  if (slot.action_duration) out.set_action_duration(wire(*slot.action_duration));
  if (slot.pause_duration) out.set_pause_duration(wire(*slot.pause_duration));
}

void from_proto_gesture(const proto::GesturesParams::Gesture& gesture, slot_action& out) {
  if (slot_action_from_proto(gesture, out.type)) read_common_params(gesture, out);
  if (gesture.has_action_duration()) out.action_duration = gesture.action_duration();
  if (gesture.has_pause_duration()) out.pause_duration = gesture.pause_duration();
}

proto::GesturesParams to_proto_gestures_params(const gestures_settings& settings) {
  proto::GesturesParams out;
  if (settings.gesture_id) out.set_gesture_id(*settings.gesture_id);
  if (settings.left) to_proto_gesture(*settings.left, *out.mutable_left());
  if (settings.right) to_proto_gesture(*settings.right, *out.mutable_right());
  if (settings.up) to_proto_gesture(*settings.up, *out.mutable_up());
  if (settings.down) to_proto_gesture(*settings.down, *out.mutable_down());
  if (settings.click) to_proto_gesture(*settings.click, *out.mutable_click());
  if (settings.is_direction_locked) out.set_is_direction_locked(*settings.is_direction_locked);
  return out;
}

gestures_settings from_proto_gestures_params(const proto::GesturesParams& params) {
  gestures_settings out;
  if (params.has_gesture_id()) out.gesture_id = params.gesture_id();
  const auto take = [](bool present, const proto::GesturesParams::Gesture& gesture, std::optional<slot_action>& slot) {
    if (!present || !gesture.has_action()) return;
    slot.emplace();
    from_proto_gesture(gesture, *slot);
  };
  take(params.has_left(), params.left(), out.left);
  take(params.has_right(), params.right(), out.right);
  take(params.has_up(), params.up(), out.up);
  take(params.has_down(), params.down(), out.down);
  take(params.has_click(), params.click(), out.click);
  if (params.has_is_direction_locked()) out.is_direction_locked = params.is_direction_locked();
  return out;
}

void to_proto_click(const click_action& click, proto::MultiClickParams::Click& out) {
  const auto action = slot_action_to_proto(click.type);
  out.set_action(action.value_or(proto::ACTION_DO_NOTHING));
  if (action) {
    if (!write_common_params(click, out) && click.scroll) *out.mutable_scroll_params() = to_proto_scroll_params(*click.scroll);
  }
  if (click.auto_repeat && (click.auto_repeat->initial_delay || click.auto_repeat->interval)) {
    auto* repeat = out.mutable_auto_repeat();
    if (click.auto_repeat->initial_delay) repeat->set_initial_delay(wire(*click.auto_repeat->initial_delay));
    if (click.auto_repeat->interval) repeat->set_interval(wire(*click.auto_repeat->interval));
  }
  if (click.long_press_threshold) {
    out.set_long_press_threshold(wire(*click.long_press_threshold));
  } else if (click.double_press_timeout) {
    out.set_double_press_timeout(wire(*click.double_press_timeout));
  }
}

void from_proto_click(const proto::MultiClickParams::Click& click, click_action& out) {
  if (slot_action_from_proto(click, out.type)) {
    read_common_params(click, out);
    if (click.params_case() == proto::MultiClickParams::Click::kScrollParams) {
      out.scroll = from_proto_scroll_params(click.scroll_params());
    }
  }
  if (click.has_auto_repeat() && (click.auto_repeat().has_initial_delay() || click.auto_repeat().has_interval())) {
    click_action::auto_repeat_settings repeat;
    if (click.auto_repeat().has_initial_delay()) repeat.initial_delay = click.auto_repeat().initial_delay();
    if (click.auto_repeat().has_interval()) repeat.interval = click.auto_repeat().interval();
    out.auto_repeat = repeat;
  }
  switch (click.time_span_case()) {
    case proto::MultiClickParams::Click::kLongPressThreshold: out.long_press_threshold = click.long_press_threshold(); break;
    case proto::MultiClickParams::Click::kDoublePressTimeout: out.double_press_timeout = click.double_press_timeout(); break;
    default: break;
  }
}

proto::MultiClickParams to_proto_multi_click_params(const multi_click_settings& settings) {
  proto::MultiClickParams out;
  if (settings.click_id) out.set_click_id(*settings.click_id);
  if (settings.single_press) to_proto_click(*settings.single_press, *out.mutable_single_press());
  if (settings.long_press) to_proto_click(*settings.long_press, *out.mutable_long_press());
  if (settings.double_press) to_proto_click(*settings.double_press, *out.mutable_double_press());
  return out;
}

multi_click_settings from_proto_multi_click_params(const proto::MultiClickParams& params) {
  multi_click_settings out;
  if (params.has_click_id()) out.click_id = params.click_id();
  const auto take = [](bool present, const proto::MultiClickParams::Click& click, std::optional<click_action>& press) {
    if (!present || !click.has_action()) return;
    press.emplace();
    from_proto_click(click, *press);
  };
  take(params.has_single_press(), params.single_press(), out.single_press);
  take(params.has_long_press(), params.long_press(), out.long_press);
  take(params.has_double_press(), params.double_press(), out.double_press);
  return out;
}

void from_proto_glarion_params(const graphics::GlarionParams& params, glarion_settings& out) {
  if (params.has_current_effect()) out.current_effect = to_glarion_effect(params.current_effect());
  if (params.has_selected_effects()) {
    std::vector<glarion_effect> effects;
    for (auto effect : params.selected_effects().effects()) effects.push_back(to_glarion_effect(effect));
    out.selected_effects = std::move(effects);
  }
  if (params.has_misc_features() && params.misc_features().has_recenter_effect()) {
    out.misc = glarion_settings::misc_features{params.misc_features().recenter_effect()};
  }
  const auto take = [](bool present, const graphics::GlarionParams::EffectParams& in,
                       std::optional<glarion_effect_params>& record) {
    if (present && carries_any(in)) record = effect_params_of(in);
  };
  take(params.has_vignette(), params.vignette(), out.vignette);
  take(params.has_magnifier(), params.magnifier(), out.magnifier);
  take(params.has_laser(), params.laser(), out.laser);
}

glarion_settings make_glarion_settings(const graphics::GlarionParams& params) {
  glarion_settings out;
  from_proto_glarion_params(params, out);
  return out;
}

}  // namespace hvx::devices::common_options
