#include "agent/audio/eq_preset_store.h"

#include <cmath>
#include <cstdlib>

#include "common/ipc/protobuf_json.h"
#include "common/util/log.h"
#include "common/util/settings.h"
#include "common/util/strings.h"
#include "proto/hvx/protocol/audio.pb.h"

namespace hvx::audio {

namespace {

using hvx::protocol::audio::EqPreset;
using hvx::protocol::audio::EqPresets;
using hvx::protocol::audio::Equalizer;

constexpr char presets_key[] = "eqPresets";
constexpr char default_name[] = "EQUALIZER_DEFAULT";
// The mode a custom preset carries towards its users.
constexpr std::uint8_t custom_mode = 4;
constexpr float match_tolerance = 0.01f;
constexpr std::uint32_t first_kind = 1;
constexpr std::uint32_t last_kind = 5;

builtin_eq_preset row(const char* id, const char* name, std::uint8_t mode, std::vector<float> values) {
  return {id, eq_config{name, std::move(values), mode}};
}

// One list per kind, kind 1 first.
std::vector<std::vector<builtin_eq_preset>> builtin_table() {
  return {
      {
          row("SOFTWARE_DEFAULT", "EQUALIZER_DEFAULT", 255, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
          row("SOFTWARE_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 255, {0, 0, 12, 12, 0, 12, 0, 12, 12, 0}),
          row("SOFTWARE_PODCAST", "EQUALIZER_PODCAST", 255, {0, 0, -6, -3, 0, 6, 0, 3, 2, 0}),
          row("SOFTWARE_BASS_BOOST", "EQUALIZER_BASS_BOOST", 255, {0, 0, 8, 0, 0, 0, 0, 0, 0, 0}),
      },
      {
          row("VORTEL_A_DEFAULT", "EQUALIZER_DEFAULT", 0, {0, 0, 0, 0, 0}),
          row("VORTEL_A_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 1, {127, 127, 127, 127, 127}),
          row("VORTEL_A_PODCAST", "EQUALIZER_PODCAST", 2, {0, 25, 102, 127, 76}),
          row("VORTEL_A_BASS_BOOST", "EQUALIZER_BASS_BOOST", 3, {127, 76, 25, 25, 25}),
      },
      {
          row("VORTEL_B_DEFAULT", "EQUALIZER_DEFAULT", 3, {0, 0, 0, 0, 0}),
          row("VORTEL_B_PODCAST", "EQUALIZER_PODCAST", 8, {-85, 0, 21, 0, 0}),
          row("VORTEL_B_BASS_BOOST", "EQUALIZER_BASS_BOOST", 5, {106, 0, 0, 0, 0}),
      },
      {
          row("VORTEL_C_DEFAULT", "EQUALIZER_DEFAULT", 3, {0, 0, 0, 0, 0}),
          row("VORTEL_C_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 4, {127, 127, 127, 127, 127}),
          row("VORTEL_C_PODCAST", "EQUALIZER_PODCAST", 4, {0, 25, 102, 127, 76}),
          row("VORTEL_C_BASS_BOOST", "EQUALIZER_BASS_BOOST", 4, {127, 76, 25, 25, 25}),
      },
      {
          row("VORTEL_D_DEFAULT", "EQUALIZER_DEFAULT", 3, {0, 0, 0, 0, 0}),
          row("VORTEL_D_VOLUME_BOOST", "EQUALIZER_VOLUME_BOOST", 11, {127, 127, 127, 127, 127}),
          row("VORTEL_D_PODCAST", "EQUALIZER_PODCAST", 8, {0, 25, 102, 127, 76}),
          row("VORTEL_D_BASS_BOOST", "EQUALIZER_BASS_BOOST", 5, {127, 76, 25, 25, 25}),
      },
  };
}

bool values_match(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::fabs(a[i] - b[i]) < match_tolerance)) return false;
  }
  return true;
}

bool to_custom(const Equalizer& equalizer, custom_eq_preset& out) {
  custom_eq_preset preset;
  preset.name = equalizer.name();
  preset.model_id = equalizer.model_id();
  if (equalizer.type() == Equalizer::ADVANCED) {
    preset.values.assign(equalizer.advanced().begin(), equalizer.advanced().end());
  } else if (equalizer.type() == Equalizer::VPP) {
    for (auto v : equalizer.vpp()) preset.values.push_back(static_cast<float>(v));
    preset.is_vpp = true;
  } else {
    hvx::util::log_error("Unrecognized custom EQ config\n");
    return false;
  }
  out = std::move(preset);
  return true;
}

// A value as the settings file holds it: the nearest whole number, halves away from zero, as
// a signed byte.
std::int8_t stored_value(float value) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(std::lround(value) & 0xFF));
}

// Only values a signed byte carries are kept: any other would come back changed from the file.
bool storable(const std::vector<float>& values) {
  for (float v : values) {
    if (!std::isfinite(v) || std::lround(v) < -128 || std::lround(v) > 127) return false;
  }
  return true;
}

eq_config custom_config(const custom_eq_preset& preset) { return eq_config{preset.name, preset.values, custom_mode}; }

}  // namespace

bool is_device_eq_kind(std::uint32_t kind) { return kind >= 2 && kind <= 5; }

bool is_mode_matched_kind(std::uint32_t kind) { return kind == 2 || kind == 3 || kind == 5; }

eq_preset_store::eq_preset_store(model_aliases aliases) : builtin_(builtin_table()), aliases_(std::move(aliases)) {
  std::lock_guard lock(mutex_);
  load();
}

const std::vector<builtin_eq_preset>* eq_preset_store::kind_list(std::uint32_t kind) const {
  if (kind < first_kind || kind > last_kind) return nullptr;
  return &builtin_[kind - first_kind];
}

std::string eq_preset_store::canonical(const std::string& model_id) const {
  for (const auto& [alias, target] : aliases_) {
    if (alias == model_id) return target;
  }
  return model_id;
}

bool eq_preset_store::find_preset(std::uint32_t kind, const std::string& id, eq_config& config, bool& read_only) {
  std::lock_guard lock(mutex_);
  if (const auto* list = kind_list(kind)) {
    for (const auto& preset : *list) {
      if (preset.id != id) continue;
      config = preset.config;
      read_only = true;
      return true;
    }
  }
  const auto found = custom_.find(id);
  if (found == custom_.end()) return false;
  config = custom_config(found->second);
  read_only = false;
  return true;
}

bool eq_preset_store::find_builtin_match(std::uint32_t kind, eq_config& config, std::string& id) {
  std::lock_guard lock(mutex_);
  const auto* list = kind_list(kind);
  if (list == nullptr) return false;
  const bool by_mode = is_mode_matched_kind(kind);
  for (const auto& preset : *list) {
    if (by_mode ? preset.config.mode != config.mode : !values_match(preset.config.values, config.values)) continue;
    config = preset.config;
    id = preset.id;
    return true;
  }
  return false;
}

bool eq_preset_store::find_custom_match(const std::string& model_id, const std::vector<float>& values,
                                        eq_config& config, std::string& id) {
  std::lock_guard lock(mutex_);
  const auto model = canonical(model_id);
  for (const auto& [preset_id, preset] : custom_) {
    if (preset.model_id != model || !values_match(preset.values, values)) continue;
    config = custom_config(preset);
    id = preset_id;
    return true;
  }
  return false;
}

std::vector<builtin_eq_preset> eq_preset_store::builtin_presets(std::uint32_t kind) {
  std::lock_guard lock(mutex_);
  const auto* list = kind_list(kind);
  return list ? *list : std::vector<builtin_eq_preset>{};
}

std::unordered_map<std::string, custom_eq_preset> eq_preset_store::custom_presets(const std::string& model_id) {
  std::lock_guard lock(mutex_);
  const auto model = canonical(model_id);
  std::unordered_map<std::string, custom_eq_preset> out;
  for (const auto& [id, preset] : custom_) {
    if (preset.model_id != model) continue;
    auto copy = preset;
    copy.model_id = model_id;
    out.emplace(id, std::move(copy));
  }
  return out;
}

bool eq_preset_store::add_custom_preset(const Equalizer& equalizer, std::string& id, custom_eq_preset& preset) {
  std::lock_guard lock(mutex_);
  custom_eq_preset converted;
  if (!to_custom(equalizer, converted)) return false;
  if (!storable(converted.values)) {
    hvx::util::log_error("Custom EQ value out of range\n");
    return false;
  }
  auto new_id = hvx::util::random_uuid();
  if (new_id.empty()) return false;
  converted.model_id = canonical(converted.model_id);
  custom_[new_id] = converted;
  save();
  id = std::move(new_id);
  preset = std::move(converted);
  return true;
}

bool eq_preset_store::remove_custom_preset(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (custom_.erase(id) == 0) return false;
  save();
  return true;
}

void eq_preset_store::default_preset(std::uint32_t kind, eq_config& config) {
  std::lock_guard lock(mutex_);
  const auto* list = kind_list(kind);
  if (list == nullptr) return;
  for (const auto& preset : *list) {
    if (preset.config.name != default_name) continue;
    config = preset.config;
    return;
  }
}

EqPreset custom_preset_message(const std::string& id, const custom_eq_preset& preset) {
  EqPreset entry;
  entry.set_id(id);
  entry.set_name(preset.name);
  entry.set_read_only(false);
  auto* equalizer = entry.mutable_equalizer();
  equalizer->set_name(preset.name);
  equalizer->set_model_id(preset.model_id);
  equalizer->set_mode(custom_mode);
  set_band_values(*equalizer, preset.values, preset.is_vpp);
  return entry;
}

void set_band_values(Equalizer& equalizer, const std::vector<float>& values, bool vpp) {
  equalizer.set_type(vpp ? Equalizer::VPP : Equalizer::ADVANCED);
  for (float v : values) {
    if (vpp) {
      equalizer.add_vpp(stored_value(v));
    } else {
      equalizer.add_advanced(static_cast<float>(stored_value(v)));
    }
  }
}

void eq_preset_store::remove_custom_presets(const std::string& model_id) {
  std::lock_guard lock(mutex_);
  const auto model = canonical(model_id);
  std::size_t erased = 0;
  for (auto it = custom_.begin(); it != custom_.end();) {
    if (it->second.model_id == model) {
      it = custom_.erase(it);
      ++erased;
    } else {
      ++it;
    }
  }
  if (erased > 0) save();
}

void eq_preset_store::load() {
  hvx::util::log_info("Initializing custom EQ presets\n");
  auto* settings = hvx::encrypted_settings::instance();
  if (settings == nullptr) return;
  EqPresets stored;
  if (!hvx::util::protobuf::from_json_text(settings->get_json_text(presets_key), stored, true)) {
    hvx::util::log_error("Unable to deserialize presets\n");
    return;
  }
  for (const auto& entry : stored.eq_presets()) {
    custom_eq_preset preset;
    if (!to_custom(entry.equalizer(), preset)) continue;
    preset.model_id = canonical(preset.model_id);
    custom_[entry.id()] = std::move(preset);
  }
}

void eq_preset_store::save() {
  auto* settings = hvx::encrypted_settings::instance();
  if (settings == nullptr) return;
  EqPresets presets;
  for (const auto& [id, preset] : custom_) *presets.add_eq_presets() = custom_preset_message(id, preset);
  const auto json = hvx::util::protobuf::to_json(presets, true);
  nlohmann::json object = nlohmann::json::object();
  object[presets_key] = json.is_object() && json.contains(presets_key) ? json[presets_key] : nlohmann::json::array();
  settings->merge(object);
}

}  // namespace hvx::audio
