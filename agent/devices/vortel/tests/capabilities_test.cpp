// The capabilities a headset's row reports: one field per flag, the two button flags folded
// into one, the update method's bridge rule, the EQ kind and the fields the rule never sets.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "agent/devices/vortel/vortelpp_catalog.h"

namespace hvx::devices {
namespace {

using hvx::protocol::devices::Capabilities;

// Every boolean field of the message that is set.
std::set<std::string> set_fields(const Capabilities& c) {
  // Reads the message through protobuf reflection rather than named getters, so a boolean field
  // added to Capabilities shows up here by itself. Tests compare the whole set, which makes an
  // unexpected extra field fail just like a missing one.
  std::set<std::string> out;
  const auto* descriptor = c.GetDescriptor();
  const auto* reflection = c.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const auto* field = descriptor->field(i);
    // The type check must stay on the left of the &&: GetBool is a usage error on a field of
    // another type, and short-circuiting keeps such fields away from it.
    if (field->type() == google::protobuf::FieldDescriptor::TYPE_BOOL && reflection->GetBool(c, field)) {
      out.insert(field->name());
    }
  }
  return out;
}

TEST(capabilities, a_default_row_reports_nothing) {
  const auto c = capabilities_from_nameplate(vortelpp_nameplate{});
  EXPECT_TRUE(set_fields(c).empty());
  // set_fields reports booleans, so a number has to be compared on its own.
  EXPECT_EQ(c.max_usb_speed(), 0);
}

TEST(capabilities, either_button_flag_gives_button_customization) {
  vortelpp_nameplate config_only;
  // Each flag is set alone, so the test fails if the conversion combines the two with "and", or
  // reads just one of them. Comparing the whole set also proves that no separate field appears for
  // button_config.
  config_only.button_config = true;
  EXPECT_EQ(set_fields(capabilities_from_nameplate(config_only)), std::set<std::string>{"button_customization"});
  vortelpp_nameplate customization_only;
  customization_only.button_customization = true;
  EXPECT_EQ(set_fields(capabilities_from_nameplate(customization_only)), std::set<std::string>{"button_customization"});
}

TEST(capabilities, update_methods_1_and_4_are_bridge_compatible) {
  // The leading std::pair gives the braced list its element type; the entries after it convert to
  // that type and could not be deduced without it.
  for (auto [method, compatible] : {std::pair{1, true}, {4, true}, {3, false}, {5, false}, {7, false}, {11, false},
                                    {12, false}, {0, false}}) {
    vortelpp_nameplate row;
    row.update_mode = static_cast<std::uint32_t>(method);
    EXPECT_EQ(capabilities_from_nameplate(row).bridge_compatible_fwu(), compatible) << method;
    // The free function and the converted field are held to the same table, so a change to one
    // that leaves the other behind fails here.
    EXPECT_EQ(is_bridge_compatible_method(method), compatible) << method;
  }
}

TEST(capabilities, any_device_eq_kind_gives_the_standard_eq) {
  // The kinds listed are the ones the rows in catalog_test.cpp carry. Kind 0 stands for no EQ; the
  // others collapse into one boolean, so the kind itself cannot be read back from the
  // capabilities.
  for (auto [kind, standard] : {std::pair{0u, false}, {2u, true}, {3u, true}, {4u, true}, {5u, true}}) {
    vortelpp_nameplate row;
    row.eq_kind = kind;
    EXPECT_EQ(capabilities_from_nameplate(row).standard_eq(), standard) << kind;
  }
}

TEST(capabilities, a_row_with_every_flag_sets_all_but_the_fields_no_headset_has) {
  vortelpp_nameplate all;
  for (bool* f : {&all.button_customization, &all.button_config, &all.connection_history, &all.device_rename,
                  &all.in_ear_detection, &all.meeting_alert, &all.rotate_to_mute, &all.sleep_timer,
                  &all.deep_sleep_timer, &all.long_sleep, &all.unreliable_arrival, &all.unreliable_bt_enumeration,
                  &all.voice_prompt_language, &all.two_state_voice_prompt, &all.three_state_voice_prompt,
                  &all.busy_light, &all.sidetone, &all.mic_level, &all.sbc_bitpool, &all.read_rfcomm_channel,
                  &all.two_state_anc, &all.three_state_anc, &all.four_state_anc, &all.five_state_anc, &all.auto_pause,
                  &all.auto_mute, &all.auto_answer, &all.anti_startle, &all.noise_exposure, &all.noise_reduction,
                  &all.noise_reduction_level, &all.anc_button_customization, &all.anc_long_press,
                  &all.dongle_connection_priority, &all.touch_sensor, &all.personalized_eq, &all.battery_status,
                  &all.silent_fw_transfer, &all.silent_fw_install, &all.battery_saver, &all.mic_eq,
                  &all.immersive_call, &all.transparency_impact, &all.wind_detection, &all.color_code}) {
    *f = true;
  }
  // Two expected fields come from numbers rather than flags: method 4 yields bridge_compatible_fwu
  // and EQ kind 2 yields standard_eq.
  all.update_mode = 4;
  all.eq_kind = 2;
  const auto c = capabilities_from_nameplate(all);
  // Of the 45 flags set above, five have no field of their own here: button_config folds into
  // button_customization, while unreliable_arrival, unreliable_bt_enumeration, read_rfcomm_channel
  // and silent_fw_install are not reported. The remaining 40 and the two derived fields make 42
  // names.
  const std::set<std::string> expected = {
      "sleep_timer", "button_customization", "voice_prompt_language", "device_rename", "connection_history",
      "rotate_to_mute", "color_code", "meeting_alert", "in_ear_detection", "two_state_voice_prompt", "two_state_anc",
      "busy_light", "sidetone", "three_state_anc", "mic_level", "sbc_bitpool", "four_state_anc",
      "anc_button_customization", "auto_pause", "auto_mute", "auto_answer", "anti_startle", "noise_exposure",
      "noise_reduction", "three_state_voice_prompt", "bridge_compatible_fwu", "battery_status",
      "noise_reduction_level", "dongle_connection_priority", "touch_sensor", "standard_eq", "personalized_eq",
      "anc_long_press", "five_state_anc", "battery_saver", "mic_eq", "immersive_call", "silent_fw_transfer",
      "deep_sleep_timer", "long_sleep", "transparency_impact", "wind_detection"};
  EXPECT_EQ(set_fields(c), expected);
  EXPECT_EQ(c.max_usb_speed(), 0);
}

}  // namespace
}  // namespace hvx::devices
