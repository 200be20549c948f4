// The emulated UVC camera's stateful control responder.
#include "personalities/uvc_camera.hpp"

#include <cstdio>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

constexpr int set_cur = 0x01;
constexpr int get_cur = 0x81;
constexpr int get_min = 0x82;
constexpr int get_max = 0x83;
constexpr int get_res = 0x84;
constexpr int get_len = 0x85;
constexpr int get_info = 0x86;
constexpr int get_def = 0x87;

constexpr std::uint8_t class_interface_out = 0x21;
constexpr std::uint8_t class_interface_in = 0xA1;

const std::map<std::string, int>& request_names() {
  static const std::map<std::string, int> names{{"SET_CUR", set_cur}, {"GET_CUR", get_cur}, {"GET_MIN", get_min},
                                                {"GET_MAX", get_max}, {"GET_RES", get_res}, {"GET_LEN", get_len},
                                                {"GET_INFO", get_info}, {"GET_DEF", get_def}};
  return names;
}

// A hex member's bytes; none when it is absent or not hex.
bytes hex_member(const nlohmann::json& j, const char* key) {
  return platform::from_hex(j.value(key, std::string())).value_or(bytes{});
}

bytes hex_member(const nlohmann::json& j, const char* key, std::size_t length) {
  bytes b = hex_member(j, key);
  b.resize(length, 0);
  return b;
}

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

uvc_camera::uvc_camera(const nlohmann::json& spec) : usb_generic(spec) {
  const nlohmann::json uvc = spec.value("uvc", nlohmann::json::object());
  m_interface = uvc.value("interface", 0);
  for (const auto& c : uvc.value("controls", nlohmann::json::array())) {
    control_state s;
    s.info = c.value("info", 3);
    s.get_len = c.value("len", c.value("length", 1));
    for (auto [key, code] : {std::pair{"cur", get_cur}, std::pair{"min", get_min}, std::pair{"max", get_max},
                             std::pair{"res", get_res}, std::pair{"def", get_def}}) {
      s.values[code] = hex_member(c, key, static_cast<std::size_t>(s.get_len));
    }
    s.stalls = request_set(c, "stall");
    s.errors = request_set(c, "error");
    for (const auto& r : c.value("on_set", nlohmann::json::array())) {
      s.on_set.push_back({hex_member(r, "data"), {r.value("unit", 0), r.value("selector", 0)}, hex_member(r, "cur")});
    }
    m_controls[{c.value("unit", 0), c.value("selector", 0)}] = std::move(s);
  }
}

std::optional<transfer_reply> uvc_camera::class_request(device_context&, const control_setup& setup,
                                                        const bytes& out_data) {
  if (setup.request_type != class_interface_in && setup.request_type != class_interface_out) return std::nullopt;
  if ((setup.index & 0xFF) != m_interface) return std::nullopt;
  auto it = m_controls.find({setup.index >> 8, setup.value >> 8});
  if (it == m_controls.end() || (setup.value & 0xFF) != 0) return transfer_reply::stall();
  return answer(it->second, setup, out_data);
}

const bytes* uvc_camera::current_value(int unit, int selector) const {
  auto it = m_controls.find({unit, selector});
  if (it == m_controls.end()) return nullptr;
  auto value = it->second.values.find(get_cur);
  return value == it->second.values.end() ? nullptr : &value->second;
}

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
      if ((control.info & 2) == 0 || setup.length != control.get_len || out_data.size() != setup.length) {
        return transfer_reply::stall();
      }
      control.values[get_cur] = out_data;
      for (const reaction& r : control.on_set) {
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
