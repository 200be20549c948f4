// How an equaliser component reaches one device's equaliser: read and apply a setting, whether
// band values travel as whole numbers, and the equaliser's limits. The Vortel headsets' one
// calls two callbacks of the headset device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/audio/eq_config.h"
#include "proto/hvx/protocol/audio.pb.h"

namespace hvx::audio {

class eq_mechanism {
 public:
  virtual ~eq_mechanism() = default;
  // The device's current mode and values (the name stays empty).
  virtual bool get_config(eq_config& config) = 0;
  virtual bool set_config(const eq_config& config) = 0;
  // True when band values are whole numbers (type VPP) rather than floats (ADVANCED).
  virtual bool uses_vpp_values() = 0;
  virtual hvx::protocol::audio::EqInfo info() = 0;
};

struct eq_mechanism_params {
  std::string render_id;  // the render device of the headset's audio record
  std::uint32_t eq_kind = 0;
  std::function<bool(eq_config&)> get;
  std::function<bool(const eq_config&)> set;
};

// The Vortel headsets' equaliser: the two callbacks, values from -128 to 127 in whole numbers.
class vortel_equalizer final : public eq_mechanism {
 public:
  explicit vortel_equalizer(const eq_mechanism_params& params) : get_(params.get), set_(params.set) {}
  bool get_config(eq_config& config) override { return get_(config); }
  bool set_config(const eq_config& config) override { return set_(config); }
  bool uses_vpp_values() override { return true; }
  hvx::protocol::audio::EqInfo info() override;

 private:
  std::function<bool(eq_config&)> get_;
  std::function<bool(const eq_config&)> set_;
};

// A Vortel equaliser for the device kinds 2 to 5, none for any other kind.
std::unique_ptr<eq_mechanism> create_eq_mechanism(const eq_mechanism_params& params);

}  // namespace hvx::audio
