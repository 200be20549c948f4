// The wheels of the emulated Vexo mouse (see vexo_wheels.hpp); nothing is shared with the
// agent's Vexo library.
#include "personalities/vexo_wheels.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "personalities/entry_values.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using entry_values::bool_of;
using entry_values::hex_of;
using entry_values::int_of;
using entry_values::object_of;

// Both handle() and command() compare against these ids, while outgoing events carry the index
// that the device gives for an id. The two ratchet features, 0x2110 and 0x2111, keep separate mode
// and threshold values, so a write to one does not show in the other.
constexpr std::uint16_t veltrim_id = 0x2110;
constexpr std::uint16_t veltrim_torque_id = 0x2111;
constexpr std::uint16_t hires_wheel_id = 0x2121;
constexpr std::uint16_t ratchet_wheel_id = 0x2130;
constexpr std::uint16_t thumb_wheel_id = 0x2150;
// Two reasons share the number 2: a function that the model does not answer, and a parameter out
// of range. The separate names keep the reason readable where the error is returned.
constexpr int undescribed = 2;
constexpr int invalid_argument = 2;
// Bounds m_sent_us, so a long run with a large "repeat" does not grow the state answer without
// end.
constexpr std::size_t kept_times = 20000;

// The steady clock does not jump when the wall clock is set, so differences between two entries
// are true intervals; a single value has no meaning as a time of day.
long long monotonic_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using bytes = vexo_wheel_models::bytes;

// Keeps the low eight bits, so a negative number becomes its two's complement byte: -1 gives 0xFF.
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v & 0xFF); }
vexo_wheel_models::reply ok(bytes payload = {}) { return {std::move(payload), std::nullopt}; }
vexo_wheel_models::reply error(int code) { return {std::nullopt, code}; }
// A parameter that the request left out reads as 0. For the two ratchet setters that means "keep
// the value", so a short write is accepted; for the mode and reporting setters it clears the
// setting.
int byte_at(const bytes& b, std::size_t at) { return at < b.size() ? b[at] : 0; }

}  // namespace

// Members left out of the scenario fall back to the defaults given here. The spec is read once;
// later changes come through handle() and command().
vexo_wheel_models::vexo_wheel_models(const json& spec) {
  const json& plain = object_of(spec, "veltrim");
  m_mode = int_of(plain, "mode", 2);
  m_threshold = int_of(plain, "threshold", 30);
  m_default = int_of(plain, "default", 30);
  const json& torque = object_of(spec, "veltrim_torque");
  m_tunable = bool_of(torque, "tunable", true);
  m_torque_mode = int_of(torque, "mode", 2);
  m_torque_threshold = int_of(torque, "threshold", 30);
  m_torque_default = int_of(torque, "default", 30);
  m_torque = int_of(torque, "torque", 50);
  m_default_torque = int_of(torque, "default_torque", 60);
  m_max_force = int_of(torque, "max_force", 80);
  const json& hires = object_of(spec, "hires_wheel");
  m_multiplier = int_of(hires, "multiplier", 8);
  m_has_switch = bool_of(hires, "ratchet_switch", true);
  m_hw_inversion = bool_of(hires, "inversion", true);
  m_hires_mode = int_of(hires, "mode", 0);
  m_switch = bool_of(hires, "switch", true);
  m_ratchet_reporting = bool_of(object_of(spec, "ratchet_wheel"), "reporting", false);
  const json& thumb = object_of(spec, "thumb_wheel");
  m_thumb_info = thumb.contains("info") ? hex_of(thumb["info"], "info") : bytes{0, 0x0F, 0, 0x78, 0, 0x02, 0, 0x01};
  // The info is answered byte for byte by function 0 of 0x2150, so its length is checked here,
  // before any request arrives.
  if (m_thumb_info.size() != 8) throw std::runtime_error("\"thumb_wheel\" needs an info of 8 bytes");
  m_thumb_reporting = bool_of(thumb, "reporting", false);
  m_thumb_inversion = bool_of(thumb, "inversion", false);
}

// Builds [feature index][event number in the high nibble, low nibble 0][data]; event 1 therefore
// has 0x10 as its second byte. A device that does not list the feature has no index for it, and
// the event is dropped without an error.
void vexo_wheel_models::event(port& device, std::uint16_t feature, int number, bytes data) {
  const auto index = device.index_of(feature);
  if (!index) return;
  bytes message{*index, static_cast<std::uint8_t>((number & 0x0F) << 4)};
  message.insert(message.end(), data.begin(), data.end());
  device.send(std::move(message));
}

// An empty result means that the feature is not one of the wheels; a wheel feature with an unknown
// function gets a reply that holds an error instead. Setters answer with the values now in force,
// not with the bytes they were sent.
std::optional<vexo_wheel_models::reply> vexo_wheel_models::handle(port&, std::uint16_t feature, int function,
                                                                   const bytes& p) {
  switch (feature) {
    case veltrim_id:
      if (function == 0) return ok({u8(m_mode), u8(m_threshold), u8(m_default)});
      if (function == 1) {
        // [mode][threshold][0]: a 0 keeps the value.
        if (byte_at(p, 0) > 2) return error(invalid_argument);
        if (byte_at(p, 0) != 0) m_mode = byte_at(p, 0);
        if (byte_at(p, 1) != 0) m_threshold = byte_at(p, 1);
        return ok({u8(m_mode), u8(m_threshold), u8(m_default)});
      }
      return error(undescribed);
    case veltrim_torque_id:
      if (function == 0) {
        return ok({u8(m_tunable ? 1 : 0), u8(m_torque_default), u8(m_default_torque), u8(m_max_force)});
      }
      if (function == 1) return ok({u8(m_torque_mode), u8(m_torque_threshold), u8(m_torque)});
      if (function == 2) {
        if (byte_at(p, 0) > 2 || byte_at(p, 2) > 100) return error(invalid_argument);
        if (byte_at(p, 0) != 0) m_torque_mode = byte_at(p, 0);
        if (byte_at(p, 1) != 0) m_torque_threshold = byte_at(p, 1);
        // On a device that is not tunable a torque is ignored rather than refused: the answer is a
        // success that still shows the old torque.
        if (byte_at(p, 2) != 0 && m_tunable) m_torque = byte_at(p, 2);
        return ok({u8(m_torque_mode), u8(m_torque_threshold), u8(m_torque)});
      }
      return error(undescribed);
    case hires_wheel_id:
      switch (function) {
        case 0:
          return ok({u8(m_multiplier), u8((m_has_switch ? 0x04 : 0) | (m_hw_inversion ? 0x08 : 0)), 0, 0});
        case 1: return ok({u8(m_hires_mode)});
        case 2:
          // Only the low four bits are kept, so a write of 0x17 is stored and answered as 0x07.
          m_hires_mode = byte_at(p, 0) & 0x0F;
          return ok({u8(m_hires_mode)});
        case 3: return ok({u8(m_switch ? 1 : 0)});
        case 4: return ok({0, 0, 0, 0});
        default: return error(undescribed);
      }
    case ratchet_wheel_id:
      if (function == 0) return ok({u8(m_ratchet_reporting ? 1 : 0)});
      if (function == 1) {
        m_ratchet_reporting = (byte_at(p, 0) & 1) != 0;
        return ok({u8(m_ratchet_reporting ? 1 : 0)});
      }
      return error(undescribed);
    case thumb_wheel_id:
      if (function == 0) return ok(m_thumb_info);
      if (function == 1) return ok({u8(m_thumb_reporting ? 1 : 0), u8(m_thumb_inversion ? 1 : 0)});
      if (function == 2) {
        m_thumb_reporting = (byte_at(p, 0) & 1) != 0;
        m_thumb_inversion = (byte_at(p, 1) & 1) != 0;
        return ok({u8(m_thumb_reporting ? 1 : 0), u8(m_thumb_inversion ? 1 : 0)});
      }
      return error(undescribed);
    default: return std::nullopt;
  }
}

// An empty result means that the action is not a wheel action; a handled one returns a JSON null,
// and bad arguments throw before anything is sent.
std::optional<json> vexo_wheel_models::command(port& device, const std::string& action, const json& command) {
  if (action == "ratchet_switch") {
    m_switch = bool_of(command, "engaged", true);
    event(device, hires_wheel_id, 1, {u8(m_switch ? 1 : 0)});
    return json(nullptr);
  }
  if (action != "wheel") return std::nullopt;
  const std::string which = command.value("feature", std::string("2130"));
  const int delta = int_of(command, "delta", 1);
  const int repeat = int_of(command, "repeat", 1);
  const int rate = int_of(command, "rate", 125);
  if (repeat < 1 || rate < 1 || rate > 1000) throw std::runtime_error("\"repeat\" must be positive, \"rate\" 1 to 1000");
  std::uint16_t feature = 0;
  bytes data;
  if (which == "2121") {
    feature = hires_wheel_id;
    const int count = int_of(command, "count", 1);
    if (count < 0 || count > 15) throw std::runtime_error("\"count\" must be 0 to 15");
    // The first byte joins the resolution flag and the count: 3 periods in high resolution give
    // 0x13. The delta follows high byte first, so -120 goes out as FF 88.
    data = {u8((bool_of(command, "high_resolution", true) ? 0x10 : 0) | count), u8(delta >> 8), u8(delta)};
  } else if (which == "2130") {
    feature = ratchet_wheel_id;
    if (delta < -128 || delta > 127) throw std::runtime_error("a ratchet wheel's \"delta\" is one signed byte");
    data = {u8(delta), 0};
  } else if (which == "2150") {
    feature = thumb_wheel_id;
    data = {u8(delta >> 8), u8(delta), 0, 0, 0, u8(bool_of(command, "hold", false) ? 0x02 : 0)};
  } else {
    throw std::runtime_error("\"feature\" must be 2121, 2130 or 2150");
  }
  // event() would drop the movement silently, so the command checks first and reports the missing
  // feature to its caller.
  if (!device.index_of(feature)) throw std::runtime_error("the device has no such feature");
  const double period_ms = 1000.0 / rate;
  for (int i = 0; i < repeat; ++i) {
    // Each time is computed from the start, not from the previous event, so rounding does not add
    // up: at rate 300 the events fall at 0, 3, 7 and 10 ms. With the rate capped at 1000, just the
    // first one lands on 0.
    const int at = static_cast<int>(std::lround(i * period_ms));
    // The data is captured by value because later sends run after this method has returned. The
    // device and this object are captured by reference and pointer, so both must outlive the
    // scheduled sends.
    auto send = [this, &device, feature, data] {
      ++m_sent;
      // The oldest time goes out when the list is full, while m_sent keeps counting: after 20005
      // events the state shows a count of 20005 and 20000 times.
      if (m_sent_us.size() == kept_times) m_sent_us.erase(m_sent_us.begin());
      m_sent_us.push_back(monotonic_us());
      event(device, feature, 0, data);
    };
    if (at == 0) {
      send();
    } else {
      device.after(at, send);
    }
  }
  return json(nullptr);
}

// Reports the values that requests or commands can change; fixed ones such as the multiplier or
// the largest force are left out.
void vexo_wheel_models::add_state(json& state) const {
  state["veltrim"] = {{"mode", m_mode}, {"threshold", m_threshold}};
  state["veltrim_torque"] = {{"mode", m_torque_mode}, {"threshold", m_torque_threshold}, {"torque", m_torque}};
  state["hires_wheel"] = {{"mode", m_hires_mode}, {"switch", m_switch}};
  state["ratchet_wheel"] = {{"reporting", m_ratchet_reporting}};
  state["thumb_wheel"] = {{"reporting", m_thumb_reporting}, {"inversion", m_thumb_inversion}};
  state["wheel_events"] = m_sent;
  state["wheel_sent_us"] = m_sent_us;
}

}  // namespace hvx::emulator
