// What a Vortel device takes from the subsystems that serve a headset beyond its own routes:
// the feature endpoints and the audio and equaliser components of the headset's audio side,
// and the updater programs' version query. Each comes through a factory of the family's options;
// a factory left empty means the program has none of it (docs/vortel-family.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/audio/eq_config.h"
#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/device_settings.h"
#include "agent/devices/vortel/vortelpp_nameplate.h"
#include "agent/devices/vortel/vpp_feature_slots.h"
#include "common/ipc/protobuf_responder.h"
#include "hardware_device/device_types.hpp"

namespace hvx::devices {

class fw_update_setup;
class vortelpp_catalog;

// One EQ record of the headset's equaliser.
using eq_config = hvx::audio::eq_config;

// The feature endpoints, in the order the device keeps (and destroys) them.
enum class vortel_endpoint_kind {
  buttons_customization,
  buttons_config,
  connection_history,
  voice_prompt,
  audio_status,
  headset_audio,
  speakerphone,
  ear_detection,
  hearing_protection,
  eq,
  battery,
  wind_detection,
};

// One feature endpoint as the device sees it; an endpoint answers only what its kind serves.
class vortel_endpoint {
 public:
  virtual ~vortel_endpoint() = default;
  // The route links of the endpoints that keep their own (buttons customisation, connection
  // history, voice prompt, audio status, speakerphone).
  virtual void unregister_routes() {}
  // Speakerphone: a Bluetooth peer is paired.
  virtual bool has_paired_device() const { return false; }
  // Connection history: a host connected or left.
  virtual void on_connection_event(const hardware_device::BluetoothAddress&, bool /*connected*/) {}
  // Audio status: the headset's audio towards a host changed.
  virtual void on_audio_change(const hardware_device::BluetoothAddress&, std::uint8_t /*status*/) {}
  // EQ: reads the headset's EQ set into the record; false without the EQ-set feature.
  virtual bool read_eq_set(eq_config&) { return false; }
};

struct vortel_endpoint_arguments {
  std::string box_id;
  std::string battery_id;       // the transport path of a secondary earbud, else the box id
  std::string language_target;  // the voice-prompt language packs' update target
  const vortelpp_nameplate& nameplate;
  const vortelpp_catalog& catalog;
  std::shared_ptr<vortelpp::IVppDevice> device;
  const vpp_feature_slots& features;
  device_key key;
  hvx::router::protobuf_responder& responder;
  action_fifo& fifo;
  fw_update_setup* setup;
};

// Null when the endpoint cannot be made.
using vortel_endpoint_factory =
    std::function<std::unique_ptr<vortel_endpoint>(vortel_endpoint_kind, const vortel_endpoint_arguments&)>;

// The audio devices that carry a headset's microphone and speaker.
struct audio_pair {
  std::string input_id;
  std::string output_id;
  std::string extra_output_id;
};

// The volume and mute routes of the paired audio devices.
class vortel_audio_component {
 public:
  virtual ~vortel_audio_component() = default;
};

// The EQ routes of a headset with its equaliser.
class vortel_equalizer_component {
 public:
  virtual ~vortel_equalizer_component() = default;
  virtual void apply_default_preset() = 0;
};

// The stored custom EQ presets, shared under the catalog's alias pairs; one per manager.
class vortel_eq_presets {
 public:
  virtual ~vortel_eq_presets() = default;
  virtual void forget_product(const std::string& codename) = 0;
};

struct equalizer_configuration {
  std::string output_id;
  std::function<bool(eq_config&)> read;
  std::function<bool(const eq_config&)> write;
  std::uint32_t eq_kind = 0;
  // The component's identity.
  std::string box_id;
  std::string key_name;
};

struct vortel_audio_factory {
  std::function<std::unique_ptr<vortel_eq_presets>(const std::vector<std::pair<std::string, std::string>>& aliases)>
      make_preset_store;
  // Null when the audio devices cannot be opened.
  std::function<std::unique_ptr<vortel_audio_component>(const std::string& box_id, const audio_pair& pair,
                                                        hvx::router::protobuf_responder& responder)>
      make_audio_component;
  // Null for an EQ kind without an equaliser (the factory says why).
  std::function<std::unique_ptr<vortel_equalizer_component>(
      const equalizer_configuration& config, vortel_eq_presets* presets, hvx::router::protobuf_responder& responder)>
      make_equalizer_component;
};

// A running version query: it ends (and its program is stopped) when destroyed.
class vortel_version_query {
 public:
  virtual ~vortel_version_query() = default;
};

// Runs the updater program's version query of the target and hands the version it reports
// (empty when none) to the callback, on the query's own thread.
using vortel_version_query_factory = std::function<std::unique_ptr<vortel_version_query>(
    const std::string& updater, const std::string& target, std::function<void(const std::string&)> on_version)>;

}  // namespace hvx::devices
