// An emulated system audio device (kind `audio`): the volume scalars and mute of its input and
// output scope, which any process reads and writes and which a control command changes
// "elsewhere", and level meters that carry the levels a control command pushes.
//
// Scenario entry (kind "audio", personality "generic" or "audio"), per scope an object:
//   "output": {"volume": 0.5, "channels": [0.504, 0.496], "mute": false},
//   "input": {"channels": [0.3, 0.3]}
// "volume" is the main element (0), "channels" elements 1 and 2, "mute" the scope's mute; a
// member left out is a property the device does not have. A scope without an object has a main
// volume of 1 and a mute that is off when the device has streams of that scope, else nothing.
//
// Ops (every one names its "device"):
//   audio_get {"property": "volume"|"mute", "scope": "input"|"output", "element"} -> {"value"}
//   audio_set {"property", "scope", "element", "value"}: a volume from 0 to 1, a mute true or false
//   audio_meter -> {"handle"}; the handle gets {"event": "audio_level", "average", "peak"}
//   audio_meter_close {"handle"}
// A property the device lacks answers the error "no such property". A set that changes a value,
// here or by command, sends {"event": "audio_changed", "device", "property", "scope",
// "element"} to every bus connection ("element" 0 for the mute).
// Commands ({"cmd": "personality", "device": ID, ...}):
//   "set": {"property", "scope", "element", "value"}  a change made elsewhere in the system
//   "levels": [peak, ...] or [{"average", "peak"}, ...]  levels to every open meter, in order;
//             answers "meters", the number of open meters
//   "state": true  answers "input" and "output" as in the entry, and "meters"
// Fault "fail_next_open" refuses the next audio_meter.
#pragma once

#include <array>
#include <optional>
#include <set>

#include "personality.hpp"

namespace hvx::emulator {

class audio_device : public personality {
 public:
  explicit audio_device(const nlohmann::json& entry);

  op_reply on_open(device_context& ctx, int handle) override;
  op_reply on_op(device_context& ctx, int handle, const std::string& op, const nlohmann::json& request) override;
  void on_handle_closed(device_context& ctx, int handle) override;
  nlohmann::json on_command(device_context& ctx, const nlohmann::json& command) override;

 private:
  struct scope_state {
    std::array<std::optional<double>, 3> volume;  // elements 0, 1, 2
    std::optional<bool> mute;
  };
  struct address {
    std::string property;
    std::string scope;
    int element = 0;
  };
  static address address_of(const nlohmann::json& request);
  scope_state& scope_of(const std::string& name);
  // Stores the value; throws std::runtime_error for a property the device lacks or a bad value.
  void store(device_context& ctx, const address& a, const nlohmann::json& value);
  static nlohmann::json describe(const scope_state& s);

  scope_state m_input;
  scope_state m_output;
  std::set<int> m_meters;
};

}  // namespace hvx::emulator
