// The conversions between the records in which the option classes keep the actions assigned
// to controls (agent/actions/common_options.h) and the protocol messages of the device
// schema that the user interface sends and receives. Pure functions: no state, no device.
// Out-of-range numbers are absorbed (read as 0, or as "do nothing" inside a slot) rather
// than refused, so that a message of a newer user interface never loses the rest of a
// profile.
#pragma once

#include <cstdint>
#include <string>

#include "agent/actions/common_options.h"
#include "proto/hvx/protocol/devices.pb.h"
#include "proto/hvx/protocol/glarion.pb.h"

namespace hvx::devices::common_options {

namespace proto = hvx::protocol::devices;

// 0 to 52 map (37 and 38 trade places, in both directions); anything larger fails and
// leaves the output alone.
bool from_proto_action_type(std::uint32_t protocol_action, action_type& out);

proto::PathParams to_proto_path_params(const std::string& path);
std::string from_proto_path_params(const proto::PathParams& params);
proto::UrlParams to_proto_url_params(const url_params& params);
url_params from_proto_url_params(const proto::UrlParams& params);
proto::MeetingParams to_proto_meeting_params(const meeting_params& params);
meeting_params from_proto_meeting_params(const proto::MeetingParams& params);
proto::RerazuPreviewParams to_proto_rerazu_preview_params(std::uint32_t control);
std::uint32_t from_proto_rerazu_preview_params(const proto::RerazuPreviewParams& params);
proto::SwitchAppsParams to_proto_switch_apps_params(bool next);
bool from_proto_switch_apps_params(const proto::SwitchAppsParams& params);
proto::KeystrokeParams to_proto_keystroke_params(const keystroke_params& params);
keystroke_params from_proto_keystroke_params(const proto::KeystrokeParams& params);
proto::MacroParams to_proto_macro_params(const macro_params& params);
macro_params from_proto_macro_params(const proto::MacroParams& params);
proto::UnicodeParams to_proto_unicode_params(const code_point_lists& lists);
// Empty as a whole when any value is not a string.
code_point_lists from_proto_unicode_params(const proto::UnicodeParams& params);
proto::ScrollParams to_proto_scroll_params(const scroll_params& params);
scroll_params from_proto_scroll_params(const proto::ScrollParams& params);

void to_proto_gesture(const slot_action& slot, proto::GesturesParams::Gesture& out);
void from_proto_gesture(const proto::GesturesParams::Gesture& gesture, slot_action& out);
proto::GesturesParams to_proto_gestures_params(const gestures_settings& settings);
gestures_settings from_proto_gestures_params(const proto::GesturesParams& params);

void to_proto_click(const click_action& click, proto::MultiClickParams::Click& out);
void from_proto_click(const proto::MultiClickParams::Click& click, click_action& out);
proto::MultiClickParams to_proto_multi_click_params(const multi_click_settings& settings);
multi_click_settings from_proto_multi_click_params(const proto::MultiClickParams& params);

// The presenter highlight, to the message: fill_proto_glarion_params and
// to_proto_glarion_params (agent/actions/common_options.h). From the message:
void from_proto_glarion_params(const hvx::protocol::graphics::GlarionParams& params, glarion_settings& out);
glarion_settings make_glarion_settings(const hvx::protocol::graphics::GlarionParams& params);

}  // namespace hvx::devices::common_options
