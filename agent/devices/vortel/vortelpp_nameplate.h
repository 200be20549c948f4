// The headset catalog's row: the common nameplate followed by what the Vortel family needs to
// open, identify and describe a headset, dock or earbud.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/devices/framework/core/nameplate.h"
#include "hardware_device/device_types.hpp"

namespace hvx::devices {

// Bit value 2 makes the lower end inclusive, 1 the upper end; a clear bit makes it exclusive.
struct firmware_range {
  hardware_device::FirmwareVersion min;
  hardware_device::FirmwareVersion max = hardware_device::FirmwareVersion::unknown();
  std::uint8_t bounds = 3;
};

struct revision_range {
  std::uint8_t lowest = 0x00;
  std::uint8_t highest = 0xFF;
  std::uint8_t bounds = 3;
};

struct vortelpp_nameplate : nameplate {
  firmware_range firmware_versions;
  revision_range hardware_revisions;
  std::vector<std::string> prompt_languages;  // voice-prompt language codes, in order
  std::uint32_t eq_kind = 0;                  // 0 none; 2 to 5 the device EQ kinds
  std::uint8_t model_id = 0;                  // as the headset reports it; 0 when never identified by it
  std::uint16_t packet_tag = 0;               // 0 where no protocol device is opened
  std::vector<std::uint8_t> rfcomm_channels;
  std::uint16_t max_report_length = 62;
  bool bridge_peripheral = false;
  bool version_from_parent = false;
  bool color_code = false;
  bool receiver_edition = false;
  std::uint32_t build_type_rule = 0;  // 1: the build type comes from the branch name

  // Capability flags, in catalog order.
  bool button_customization = false;
  bool button_config = false;
  bool connection_history = false;
  bool device_rename = false;
  bool in_ear_detection = false;
  bool meeting_alert = false;
  bool rotate_to_mute = false;
  bool sleep_timer = false;
  bool deep_sleep_timer = false;
  bool long_sleep = false;
  bool unreliable_arrival = false;
  bool unreliable_bt_enumeration = false;
  bool voice_prompt_language = false;
  bool two_state_voice_prompt = false;
  bool three_state_voice_prompt = false;
  bool busy_light = false;
  bool sidetone = false;
  bool mic_level = false;
  bool sbc_bitpool = false;
  bool read_rfcomm_channel = false;
  bool two_state_anc = false;
  bool three_state_anc = false;
  bool four_state_anc = false;
  bool five_state_anc = false;
  bool auto_pause = false;
  bool auto_mute = false;
  bool auto_answer = false;
  bool anti_startle = false;
  bool noise_exposure = false;
  bool noise_reduction = false;
  bool noise_reduction_level = false;
  bool anc_button_customization = false;
  bool anc_long_press = false;
  bool dongle_connection_priority = false;
  bool touch_sensor = false;
  bool personalized_eq = false;
  bool battery_status = false;
  bool silent_fw_transfer = false;
  bool silent_fw_install = false;
  bool battery_saver = false;
  bool mic_eq = false;
  bool immersive_call = false;
  bool transparency_impact = false;
  bool wind_detection = false;
};

}  // namespace hvx::devices
