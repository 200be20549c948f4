// The equaliser presets of the agent's Vortel headsets: a fixed table of built-in presets per
// EQ kind and the user's custom presets, kept under "eqPresets" in the user's encrypted
// settings. One store serves every headset; each operation holds its one mutex throughout.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/audio/eq_config.h"
#include "agent/devices/vortel/vortelpp_components.h"

namespace hvx::protocol::audio {
class Equalizer;
class EqPreset;
}

namespace hvx::audio {

// Kinds 2 to 5: the four device equalisers, which get an equaliser component.
bool is_device_eq_kind(std::uint32_t kind);
// Kinds 2, 3 and 5: a device setting is recognised by its mode; the others by their values.
bool is_mode_matched_kind(std::uint32_t kind);

struct builtin_eq_preset {
  std::string id;
  eq_config config;
};

struct custom_eq_preset {
  std::string model_id;
  std::string name;
  std::vector<float> values;
  // The values came as whole numbers (VPP), not as floats (ADVANCED).
  bool is_vpp = false;
};

using model_aliases = std::vector<std::pair<std::string, std::string>>;

// The band values into the equaliser: type VPP with whole numbers, or ADVANCED with the same
// whole numbers as floats; each rounded half away from zero and cut to a signed byte.
void set_band_values(hvx::protocol::audio::Equalizer& equalizer, const std::vector<float>& values, bool vpp);

// A stored custom preset as the store keeps it and its users show it: read-only false, the
// equaliser with the preset's name, model id, mode 4 and its values as signed bytes.
hvx::protocol::audio::EqPreset custom_preset_message(const std::string& id, const custom_eq_preset& preset);

class eq_preset_store final : public hvx::devices::vortel_eq_presets {
 public:
  // The aliases map a model id to the model id whose presets it shares.
  explicit eq_preset_store(model_aliases aliases);

  // A built-in preset of the kind (read-only), else a custom preset; false when neither.
  bool find_preset(std::uint32_t kind, const std::string& id, eq_config& config, bool& read_only);
  // Replaces the setting by the built-in preset it is recognised as.
  bool find_builtin_match(std::uint32_t kind, eq_config& config, std::string& id);
  bool find_custom_match(const std::string& model_id, const std::vector<float>& values, eq_config& config,
                         std::string& id);
  std::vector<builtin_eq_preset> builtin_presets(std::uint32_t kind);
  // The model's presets; their model_id is the caller's text.
  std::unordered_map<std::string, custom_eq_preset> custom_presets(const std::string& model_id);
  // Stores the equaliser under a new id; false, storing nothing, when it cannot be kept.
  bool add_custom_preset(const hvx::protocol::audio::Equalizer& equalizer, std::string& id, custom_eq_preset& preset);
  bool remove_custom_preset(const std::string& id);
  // Leaves the setting as it is when the kind has no default.
  void default_preset(std::uint32_t kind, eq_config& config);
  void remove_custom_presets(const std::string& model_id);

  void forget_product(const std::string& codename) override { remove_custom_presets(codename); }

 private:
  const std::vector<builtin_eq_preset>* kind_list(std::uint32_t kind) const;
  std::string canonical(const std::string& model_id) const;
  void load();
  void save();

  std::mutex mutex_;
  const std::vector<std::vector<builtin_eq_preset>> builtin_;
  const model_aliases aliases_;
  std::unordered_map<std::string, custom_eq_preset> custom_;
};

}  // namespace hvx::audio
