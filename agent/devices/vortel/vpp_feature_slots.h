// The feature objects a Vortel device found on its headset, one slot per feature class, empty
// until feature initialisation fills it and emptied when the device is torn down.
#pragma once

#include <memory>

#include "agent/devices/vortel/protocol/battery_sleep_earcon.h"
#include "agent/devices/vortel/protocol/bridge_feature.h"
#include "agent/devices/vortel/protocol/button_config_feature.h"
#include "agent/devices/vortel/protocol/device_control_features.h"
#include "agent/devices/vortel/protocol/dfu_features.h"
#include "agent/devices/vortel/protocol/earbud_features.h"
#include "agent/devices/vortel/protocol/eq_features.h"
#include "agent/devices/vortel/protocol/headset_audio_features.h"
#include "agent/devices/vortel/protocol/headset_eq_features.h"
#include "agent/devices/vortel/protocol/headset_misc_features.h"
#include "agent/devices/vortel/protocol/hearing_features.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "agent/devices/vortel/protocol/speakerphone_feature.h"

namespace hvx::devices {

struct vpp_feature_slots {
  std::shared_ptr<vortelpp::Feature0003iVortelPPBridge> bridge;
  std::shared_ptr<vortelpp::Feature0100iDeviceInfo> device_info;
  std::shared_ptr<vortelpp::Feature0101iDeviceName> device_name;
  std::shared_ptr<vortelpp::Feature0104iBatterySOC> battery;
  std::shared_ptr<vortelpp::Feature0108iAutoSleep> auto_sleep;
  std::shared_ptr<vortelpp::Feature0109iEarcon> earcon;
  std::shared_ptr<vortelpp::Feature010AiGenericDFU> generic_dfu;
  std::shared_ptr<vortelpp::Feature0111iTouchSensor> touch_sensor;
  std::shared_ptr<vortelpp::Feature0201iEQSet> eq_set;
  std::shared_ptr<vortelpp::Feature020DiAdvancedParaEQ> advanced_para_eq;
  std::shared_ptr<vortelpp::Feature0306iBTSpeakerPhone> speakerphone;
  std::shared_ptr<vortelpp::Feature0500iHeadsetAudio> headset_audio;
  std::shared_ptr<vortelpp::Feature0501iHeadsetBtConnInfo> bt_connection;
  std::shared_ptr<vortelpp::Feature0502iHeadsetMisc> headset_misc;
  std::shared_ptr<vortelpp::Feature0504iHeadsetParaEQ> para_eq;
  std::shared_ptr<vortelpp::Feature0505iHeadsetConnDonglePriority> dongle_priority;
  std::shared_ptr<vortelpp::Feature0514iHeadsetActiveEQ> active_eq;
  std::shared_ptr<vortelpp::Feature060CiAntiStartle> anti_startle;
  std::shared_ptr<vortelpp::Feature060DiNoiseExposure> noise_exposure;
  std::shared_ptr<vortelpp::Feature060EiAINoiseReduction> noise_reduction;
  std::shared_ptr<vortelpp::Feature060FiAutoCallAnswer> auto_call_answer;
  std::shared_ptr<vortelpp::Feature0610iAutoMuteOnCall> auto_mute_on_call;
  std::shared_ptr<vortelpp::Feature0613iTWBudsInEarDetection> in_ear_detection;
  std::shared_ptr<vortelpp::Feature0614iTWBudsRoleSwitching> role_switching;
  std::shared_ptr<vortelpp::Feature0618iHeadsetBatterySaver> battery_saver;
  std::shared_ptr<vortelpp::Feature010DiAmbientLED> ambient_led;
  std::shared_ptr<vortelpp::Feature010CiUSBHubControl> usb_hub_control;
  std::shared_ptr<vortelpp::Feature010FiOneTouchJoin> one_touch_join;
  std::shared_ptr<vortelpp::Feature0116iDeviceBoolState> bool_state;
  std::shared_ptr<vortelpp::Feature063DiHeadsetButtonConfig> button_config;
};

}  // namespace hvx::devices
