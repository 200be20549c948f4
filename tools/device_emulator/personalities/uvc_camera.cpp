// The emulated UVC camera's stateful control responder.
#include "personalities/uvc_camera.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

// The handlers accept this code with the host-to-device request type and the seven others with the
// device-to-host type; a mismatch stalls.
constexpr int set_cur = 0x01;
constexpr int get_cur = 0x81;
constexpr int get_min = 0x82;
constexpr int get_max = 0x83;
constexpr int get_res = 0x84;
constexpr int get_len = 0x85;
constexpr int get_info = 0x86;
constexpr int get_def = 0x87;

// The two request types address an interface with a class request and differ in bit 7, the
// direction.
constexpr std::uint8_t class_interface_out = 0x21;
constexpr std::uint8_t class_interface_in = 0xA1;

// The table is built on the first call and shared by later ones; request_set uses it to turn
// scenario names into request codes.
const std::map<std::string, int>& request_names() {
  static const std::map<std::string, int> names{{"SET_CUR", set_cur}, {"GET_CUR", get_cur}, {"GET_MIN", get_min},
                                                {"GET_MAX", get_max}, {"GET_RES", get_res}, {"GET_LEN", get_len},
                                                {"GET_INFO", get_info}, {"GET_DEF", get_def}};
  return names;
}

// A hex member's bytes; none when it is absent or not hex.
bytes hex_member(const nlohmann::json& j, const char* key) {
  // A member that is present but is not a string makes value() throw, so that mistake stops the
  // construction instead of reading as absent.
  return platform::from_hex(j.value(key, std::string())).value_or(bytes{});
}

// Fits the bytes to an exact length: "0102" with length 4 becomes 01 02 00 00, and a longer value
// loses its tail.
bytes hex_member(const nlohmann::json& j, const char* key, std::size_t length) {
  bytes b = hex_member(j, key);
  b.resize(length, 0);
  return b;
}

// [major, minor, build] as the device information unit's 4 bytes: minor, major, build LE.
bytes version_bytes(const nlohmann::json& v) {
  // An empty result means that no usable version was given, which the callers test for. [1, 2,
  // 300] gives 02 01 2C 01, since 300 is 0x012C.
  if (!v.is_array() || v.size() != 3) return {};
  const int build = v[2].get<int>();
  return {static_cast<std::uint8_t>(v[1].get<int>()), static_cast<std::uint8_t>(v[0].get<int>()),
          static_cast<std::uint8_t>(build & 0xFF), static_cast<std::uint8_t>(build >> 8)};
}

// The caller must guarantee four bytes from at. Each byte is widened to unsigned before its shift,
// so a top byte of 0x80 or more does not overflow a signed int.
std::uint32_t le32(const bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Selectors of the update side.
constexpr int version_selector = 1;
// Selectors are only meaningful together with a unit: 3 is both the data and the address selector,
// and 4 both the command and the EEPROM byte.
constexpr int data_selector = 3;
constexpr int command_selector = 4;
constexpr int result_selector = 5;
constexpr int address_selector = 3;
constexpr int eeprom_data_selector = 4;
constexpr int reboot_selector = 17;
// These values go into byte 0 of the 8-byte result; the other seven bytes stay zero.
constexpr std::uint8_t result_busy = 0x01;
constexpr std::uint8_t result_refused = 0x80;
constexpr std::uint8_t result_fault = 0x82;

// A name that is not a string or not in the table is reported and skipped, so the rest of the list
// still takes effect.
std::set<int> request_set(const nlohmann::json& j, const char* key) {
  std::set<int> out;
  for (const auto& name : j.value(key, nlohmann::json::array())) {
    if (!name.is_string() || request_names().count(name.get<std::string>()) == 0) {
      std::fprintf(stderr, "device-emulator: uvc_camera: unknown request %s ignored\n", name.dump().c_str());
      continue;
    }
    out.insert(request_names().at(name.get<std::string>()));
  }
  return out;
}

}  // namespace

// Builds the control table and, when the entry asks for it, the update side. Later requests change
// values in these structures but add no controls.
uvc_camera::uvc_camera(const nlohmann::json& spec) : usb_generic(spec) {
  const nlohmann::json uvc = spec.value("uvc", nlohmann::json::object());
  m_interface = uvc.value("interface", 0);
  for (const auto& c : uvc.value("controls", nlohmann::json::array())) {
    control_state s;
    s.info = c.value("info", 3);
    // "len" wins over "length". The stored values are sized by the result too, so length 4 with
    // len 64 pads them to 64 bytes and makes other value requests use a wLength of 64.
    s.get_len = c.value("len", c.value("length", 1));
    for (auto [key, code] : {std::pair{"cur", get_cur}, std::pair{"min", get_min}, std::pair{"max", get_max},
                             std::pair{"res", get_res}, std::pair{"def", get_def}}) {
      // All five codes get an entry here, even when the scenario leaves them out, so a later read
      // finds a value of the full length.
      s.values[code] = hex_member(c, key, static_cast<std::size_t>(s.get_len));
    }
    s.stalls = request_set(c, "stall");
    s.errors = request_set(c, "error");
    for (const auto& r : c.value("on_set", nlohmann::json::array())) {
      // The trigger bytes are kept unpadded and must match a SET_CUR in full. The target's value
      // is padded only when the reaction runs, because the target may be listed after this
      // control.
      s.on_set.push_back({hex_member(r, "data"), {r.value("unit", 0), r.value("selector", 0)}, hex_member(r, "cur")});
    }
    // A second entry with the same unit and selector replaces the first.
    m_controls[{c.value("unit", 0), c.value("selector", 0)}] = std::move(s);
  }
  // Without an "update" object m_update stays empty, and update_control_length then returns 0 for
  // every control.
  if (spec.contains("update") && spec["update"].is_object()) {
    const nlohmann::json& u = spec["update"];
    update_side side;
    // A unit the entry does not name stays -1, which is outside the one-byte range of unit ids and
    // so matches no request.
    side.device_information = u.value("device_information", -1);
    side.peripheral = u.value("peripheral", -1);
    side.test_debug = u.value("test_debug", -1);
    side.ait_custom = u.value("ait_custom", -1);
    // The lower bound matters twice: update_command divides by the chunk size, and a control
    // length of 0 would mean that the control is not an update one.
    side.chunk_size = std::clamp(u.value("chunk_size", 32), 1, 255);
    // A malformed version leaves the default of four zero bytes, so the version control keeps the
    // 4-byte length it announces.
    if (bytes v = version_bytes(u.value("version", nlohmann::json())); !v.empty()) side.version = v;
    side.version_after_update = version_bytes(u.value("version_after_update", nlohmann::json()));
    side.finalize_busy_polls = u.value("finalize_busy_polls", 0);
    side.finalize_busy_ms = u.value("finalize_busy_ms", 0);
    side.finalize_fault = u.value("finalize_fault", false);
    side.eeprom = hex_member(u, "eeprom");
    // The resize both fills up with 0xFF and cuts a longer "eeprom". The limit of 65536 is what a
    // 16-bit address can reach.
    side.eeprom.resize(static_cast<std::size_t>(std::clamp(u.value("eeprom_size", 512), 0, 65536)), 0xFF);
    m_update = std::move(side);
  }
}

// Doubles as the routing test for class_request: a result above 0 sends the request to the update
// side, which therefore hides a table control with the same unit and selector.
int uvc_camera::update_control_length(int unit, int selector) const {
  if (!m_update) return 0;
  const update_side& u = *m_update;
  if (unit == u.device_information && selector == version_selector) return 4;
  if (unit == u.ait_custom && selector == data_selector) return u.chunk_size;
  if (unit == u.ait_custom && (selector == command_selector || selector == result_selector)) return 8;
  if (unit == u.test_debug && selector == address_selector) return 2;
  if (unit == u.test_debug && selector == eeprom_data_selector) return 1;
  if (unit == u.peripheral && selector == reboot_selector) return 1;
  return 0;
}

// Checks direction and lengths for the update side before update_set or update_get touches any
// state. The unit is the high byte of wIndex and the selector the high byte of wValue.
transfer_reply uvc_camera::update_answer(device_context& ctx, int length, const control_setup& setup,
                                         const bytes& out_data) {
  const int code = setup.request;
  const bool out = setup.request_type == class_interface_out;
  if (out != (code == set_cur)) return transfer_reply::stall();
  const int unit = setup.index >> 8;
  const int selector = setup.value >> 8;
  switch (code) {
    case get_info:
      return setup.length == 1 ? transfer_reply::ok({3}) : transfer_reply::stall();
    case get_len: {
      if (setup.length != 1 && setup.length != 2) return transfer_reply::stall();
      bytes len{static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
      // A one-byte query gets just the low byte: a length of 8 reads as 08, or as 08 00 when two
      // bytes are asked for.
      len.resize(setup.length);
      return transfer_reply::ok(len);
    }
    case set_cur:
      // This check is what lets update_set and update_command index their data without testing its
      // size, for example all 8 bytes of a command.
      if (setup.length != length || out_data.size() != setup.length) return transfer_reply::stall();
      return update_set(ctx, unit, selector, out_data);
    case get_cur:
      if (setup.length != length) return transfer_reply::stall();
      return transfer_reply::ok(update_get(unit, selector));
    case get_min:
    case get_max:
    case get_res:
    case get_def:
      if (setup.length != length) return transfer_reply::stall();
      return transfer_reply::ok(bytes(static_cast<std::size_t>(length), 0));
  }
  return transfer_reply::stall();
}

// Needs an existing m_update and an 8-byte command. The command is logged before it is judged, so
// refused ones appear in update_state as well.
void uvc_camera::update_command(const bytes& command) {
  update_side& u = *m_update;
  u.commands.push_back(platform::to_hex(command));
  u.result.assign(8, 0);
  if (command[0] != 0x01 || command[1] > 1) {
    u.result[0] = result_refused;
    return;
  }
  const bool new_protocol = command[2] == 0x03;
  // The size is in bytes 4 to 7, low byte first. With a chunk size of 32, 00 01 00 00 is 256 and
  // passes, while 100 leaves a remainder of 4 and is refused.
  const std::uint32_t size = le32(command, 4);
  const auto chunk = static_cast<std::uint32_t>(u.chunk_size);
  if (command[1] == 0) {  // init
    if (!new_protocol && command[3] != 0x01) {
      u.result[0] = result_refused;
      return;
    }
    if (new_protocol && size % chunk != 0) {
      u.result[0] = result_refused;
      return;
    }
    u.receiving = true;
    u.new_protocol = new_protocol;
    // The protocol without a size announces nothing, so its finalisation compares no byte counts.
    u.announced = new_protocol ? size : 0;
    u.received.clear();
    // Clears an earlier outcome so that the result reads from u.result again. The firmware of an
    // earlier update stays until this one is finalised.
    u.finalise = update_side::finalising::no;
    return;
  }
  // finalise
  const bool size_ok = !u.new_protocol || (new_protocol && size == u.announced && size == u.received.size());
  // A sized transfer must end with a sized command whose value equals both the announced size and
  // the bytes received. Two 32-byte chunks announced as 64 pass with 64 and fault with 32.
  if (!u.receiving || u.finalize_fault || !size_ok) {
    u.finalise = update_side::finalising::fault;
  } else {
    u.finalise = update_side::finalising::busy;
    // Both limits must run out before the result changes: the number of busy reads and the time.
    u.polls_left = u.finalize_busy_polls;
    u.busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(u.finalize_busy_ms);
  }
  // Good or bad, the finalisation closes the transfer, and further chunks stall until a new init.
  u.receiving = false;
}

transfer_reply uvc_camera::update_set(device_context& ctx, int unit, int selector, const bytes& data) {
  update_side& u = *m_update;
  if (unit == u.ait_custom && selector == data_selector) {
    if (!u.receiving) return transfer_reply::stall();
    // Each chunk is appended whole, so padding in a last chunk becomes part of the image.
    u.received.insert(u.received.end(), data.begin(), data.end());
    ++u.chunks;
    return transfer_reply::ok();
  }
  if (unit == u.ait_custom && selector == command_selector) {
    update_command(data);
    return transfer_reply::ok();
  }
  if (unit == u.test_debug && selector == address_selector) {
    // 34 12 selects address 0x1234. The address does not advance after a read or write.
    u.eeprom_address = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    return transfer_reply::ok();
  }
  if (unit == u.test_debug && selector == eeprom_data_selector) {
    // A write past the end stalls, whereas a read there answers 0xFF.
    if (u.eeprom_address >= u.eeprom.size()) return transfer_reply::stall();
    u.eeprom[u.eeprom_address] = data[0];
    return transfer_reply::ok();
  }
  if (unit == u.peripheral && selector == reboot_selector) {
    // Other values are accepted without effect.
    if (data[0] != 1) return transfer_reply::ok();
    ++u.reboots;
    // The answer leaves first; then the camera goes and comes back with what it was given.
    ctx.after(5, [this, &ctx] {
      update_side& side = *m_update;
      // The version changes only if a finalisation has succeeded, and only here, so the host reads
      // the old one until the reboot.
      if (side.updated && !side.version_after_update.empty()) side.version = side.version_after_update;
      // A transfer or outcome pending at the reboot is dropped, while the EEPROM and the finalised
      // firmware survive.
      side.receiving = false;
      side.finalise = update_side::finalising::no;
      side.result.assign(8, 0);
      ctx.reboot();
    });
    return transfer_reply::ok();
  }
  return transfer_reply::stall();  // the version is read-only
}

// Not a pure read: asking for the result is what moves a busy finalisation forward.
bytes uvc_camera::update_get(int unit, int selector) {
  update_side& u = *m_update;
  if (unit == u.device_information && selector == version_selector) return u.version;
  if (unit == u.ait_custom && selector == result_selector) {
    using state = update_side::finalising;
    if (u.finalise == state::busy) {
      // With 3 busy polls and no time limit, three reads answer busy and the fourth completes.
      // Reads during the time limit may take the counter below zero, which the test tolerates.
      if (u.polls_left > 0 || std::chrono::steady_clock::now() < u.busy_until) {
        --u.polls_left;
        bytes busy(8, 0);
        busy[0] = result_busy;
        return busy;
      }
      u.finalise = state::done;
      // The image becomes the firmware at this read, not at the command, so a host that stops
      // polling too early leaves the old firmware in place.
      u.firmware = u.received;
      u.updated = true;
    }
    // The fault is repeated on each read until an init or a reboot resets the state.
    if (u.finalise == state::fault) {
      bytes fault(8, 0);
      fault[0] = result_fault;
      return fault;
    }
    return u.result;
  }
  if (unit == u.test_debug && selector == address_selector) {
    return {static_cast<std::uint8_t>(u.eeprom_address & 0xFF), static_cast<std::uint8_t>(u.eeprom_address >> 8)};
  }
  if (unit == u.test_debug && selector == eeprom_data_selector) {
    return {u.eeprom_address < u.eeprom.size() ? u.eeprom[u.eeprom_address] : std::uint8_t{0xFF}};
  }
  // Covers the write-oriented controls, such as the command, which read back as zeros of their own
  // length.
  return bytes(static_cast<std::size_t>(update_control_length(unit, selector)), 0);
}

// Empty until the first finalisation has been polled to its end.
std::optional<bytes> uvc_camera::firmware_image(device_context&) {
  if (!m_update) return std::nullopt;
  return m_update->firmware;
}

nlohmann::json uvc_camera::on_command(device_context&, const nlohmann::json& command) {
  if (!m_update) throw std::runtime_error("the camera takes no firmware");
  const std::string action = command.value("action", std::string());
  if (action == "eeprom") return {{"eeprom", platform::to_hex(m_update->eeprom)}};
  if (action == "update_state") {
    return {{"chunks", m_update->chunks}, {"commands", m_update->commands}, {"reboots", m_update->reboots}};
  }
  throw std::runtime_error("unknown uvc_camera action \"" + action + "\"");
}

std::optional<transfer_reply> uvc_camera::class_request(device_context& ctx, const control_setup& setup,
                                                        const bytes& out_data) {
  // An empty optional means that the request is not for this responder; once the type and
  // interface match, every outcome is a reply or a stall.
  if (setup.request_type != class_interface_in && setup.request_type != class_interface_out) return std::nullopt;
  if ((setup.index & 0xFF) != m_interface) return std::nullopt;
  if (const int length = update_control_length(setup.index >> 8, setup.value >> 8);
      length > 0 && (setup.value & 0xFF) == 0) {
    return update_answer(ctx, length, setup, out_data);
  }
  auto it = m_controls.find({setup.index >> 8, setup.value >> 8});
  if (it == m_controls.end() || (setup.value & 0xFF) != 0) return transfer_reply::stall();
  return answer(it->second, setup, out_data);
}

// The pointer leads into m_controls, so a later SET_CUR changes the bytes it shows.
const bytes* uvc_camera::current_value(int unit, int selector) const {
  auto it = m_controls.find({unit, selector});
  if (it == m_controls.end()) return nullptr;
  auto value = it->second.values.find(get_cur);
  return value == it->second.values.end() ? nullptr : &value->second;
}

// Checks run in a fixed order: direction, injected stall, injected error, then the control's own
// rules. A request listed under both "stall" and "error" therefore stalls.
transfer_reply uvc_camera::answer(control_state& control, const control_setup& setup, const bytes& out_data) {
  const int code = setup.request;
  const bool out = setup.request_type == class_interface_out;
  if (out != (code == set_cur)) return transfer_reply::stall();
  if (control.stalls.count(code)) return transfer_reply::stall();
  if (control.errors.count(code)) return transfer_reply::failure("injected error");

  switch (code) {
    case get_info:
      if (setup.length != 1) return transfer_reply::stall();
      return transfer_reply::ok({static_cast<std::uint8_t>(control.info)});
    case get_len: {
      if (setup.length != 1 && setup.length != 2) return transfer_reply::stall();
      bytes len{static_cast<std::uint8_t>(control.get_len & 0xFF), static_cast<std::uint8_t>(control.get_len >> 8)};
      len.resize(setup.length);
      return transfer_reply::ok(len);
    }
    case set_cur: {
      // Bit 1 of info permits SET_CUR and bit 0 permits the value reads, so info 1 makes a
      // read-only control.
      if ((control.info & 2) == 0 || setup.length != control.get_len || out_data.size() != setup.length) {
        return transfer_reply::stall();
      }
      // Stored before the reactions run, so a reaction aimed at this same control overrides the
      // bytes just sent.
      control.values[get_cur] = out_data;
      for (const reaction& r : control.on_set) {
        // All matching reactions run in list order, the last one winning for a shared target. A
        // changed target does not trigger its own reactions.
        if (r.when != out_data) continue;
        auto target = m_controls.find(r.target);
        if (target == m_controls.end()) continue;
        bytes cur = r.cur;
        cur.resize(static_cast<std::size_t>(target->second.get_len), 0);
        target->second.values[get_cur] = cur;
      }
      return transfer_reply::ok();
    }
    case get_cur:
    case get_min:
    case get_max:
    case get_res:
    case get_def:
      if ((control.info & 1) == 0 || setup.length != control.get_len) return transfer_reply::stall();
      return transfer_reply::ok(control.values[code]);
  }
  return transfer_reply::stall();
}

void register_uvc_camera(personality_registry& registry) {
  registry.add("usb", "uvc_camera", [](const nlohmann::json& spec) { return std::make_unique<uvc_camera>(spec); });
}

}  // namespace hvx::emulator
