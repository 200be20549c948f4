// The stateful features of the emulated Vexo device (see vexo_features.hpp), from the
// protocol's function tables; nothing is shared with the agent's Vexo library.
#include "personalities/vexo_features.hpp"

#include <algorithm>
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

// The ids serve as case labels in handle() and as the feature argument of event(), which turns an
// id into the device's own feature index through port::index_of. A further stateful feature needs
// an id here, a case in handle() and, if a scenario is to see what was written, an entry in
// state().
constexpr std::uint16_t friendly_name_id = 0x0007;
constexpr std::uint16_t config_change_id = 0x0020;
constexpr std::uint16_t battery_id = 0x1000;
constexpr std::uint16_t unified_battery_id = 0x1004;
constexpr std::uint16_t activity_id = 0x1701;
constexpr std::uint16_t change_host_id = 0x1814;
constexpr std::uint16_t hosts_info_id = 0x1815;
constexpr std::uint16_t illumination_id = 0x1990;
constexpr std::uint16_t haptic_id = 0x19B0;
constexpr std::uint16_t backlight_id = 0x1982;
constexpr std::uint16_t fn_inversion_id = 0x40A3;
constexpr std::uint16_t multi_platform_id = 0x4531;
// As the host byte of a 0x40A3 or 0x4531 request this means the current host. handle() replaces it
// with a real index before the range check, so answers carry the resolved index rather than FF.
constexpr std::uint8_t this_host = 0xFF;
constexpr std::uint16_t lux_id = 0x4303;
constexpr std::uint16_t brightness_id = 0x8040;
constexpr std::uint16_t rgb_effects_id = 0x8071;
constexpr std::uint16_t per_key_id = 0x8081;

// The chunk sizes leave room for the bytes an answer echoes first: a 20-byte report has 16
// parameter bytes, so the offset plus 15 characters fill it exactly, while a host name needs two
// echoed bytes (host and offset) plus 13 characters.
constexpr std::size_t name_chunk = 15;
constexpr std::size_t host_name_chunk = 13;
constexpr int refused = 2;
constexpr int clamp_event = 4;
constexpr std::uint8_t host_write_source = 1;
// Also compared with the effect byte of a 0x8071 request, where it asks for the cluster's effect
// count instead of one effect.
constexpr std::uint8_t every_cluster = 0xFF;
// A zone page is 14 bytes of 8 bits; with the two bytes in front of it the answer to a page
// request is exactly 16 bytes.
constexpr std::size_t zone_page_bits = 112;

using bytes = vexo_feature_models::bytes;

// High byte first: 400 becomes 01 90. Bits above the low 16 are dropped, so a larger value wraps
// rather than saturates.
bytes be16(int value) { return {static_cast<std::uint8_t>((value >> 8) & 0xFF), static_cast<std::uint8_t>(value & 0xFF)}; }
// Reads what be16() writes. When either byte lies past the end the result is 0, so a caller that
// does not check the length first sees a short request as the value 0.
int word_at(const bytes& b, std::size_t at) { return at + 1 < b.size() ? b[at] << 8 | b[at + 1] : 0; }
// The first operand is taken by value and extended, so nested calls build a message from left to
// right without changing the caller's vectors.
bytes join(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// ok() and error() set exactly one member of the reply. An ok() without arguments still holds a
// payload, an empty one, which differs from a function no model answers (nullopt from handle()).
vexo_feature_models::reply ok(bytes payload = {}) { return {std::move(payload), std::nullopt}; }
vexo_feature_models::reply error(int code) { return {std::nullopt, code}; }

// A control-information record: flags, minimum, maximum, resolution, levels.
bytes control_info(int flags, int min, int max, int res, int levels) {
  return join(join(join(bytes{static_cast<std::uint8_t>(flags)}, be16(min)), be16(max)),
              join(be16(res), bytes{static_cast<std::uint8_t>(levels)}));
}

}  // namespace

// Fills the state from the scenario, with a default for each absent member. Lists that handle()
// reads with one shared index are checked for equal length here, and fixed-size records for their
// size, so that handle() needs a single range check per request. A mismatch throws and no object
// is created.
vexo_feature_models::vexo_feature_models(const json& spec) {
  const json& name = object_of(spec, "friendly_name");
  m_default_name = m_friendly_name = name.value("name", std::string("Vexo Device"));
  m_name_max = int_of(name, "max_length", 32);
  // Slots are decimal text in the scenario, since JSON keys are strings, and integers in the map;
  // a key that does not begin with a number makes std::stoi throw.
  for (const auto& [slot, value] : object_of(spec, "cookies").items()) m_cookies[std::stoi(slot)] = hex_of(value, "cookies");
  m_battery = object_of(spec, "battery");
  m_unified = object_of(spec, "unified_battery");
  const json& hosts = object_of(spec, "hosts");
  m_current_host = int_of(hosts, "current", 0);
  m_change_events = bool_of(hosts, "change_events", true);
  if (hosts.contains("capabilities")) m_host_capabilities = hex_of(hosts["capabilities"], "capabilities");
  for (const auto& h : hosts.value("hosts", json::array())) {
    host entry;
    entry.paired = bool_of(h, "paired", true);
    entry.name = h.value("name", std::string());
    entry.os = h.value("os", std::vector<int>{0, 0, 0, 0});
    // The host information answer reads os[0] to os[3] without a further check, so a list of
    // another length has to be stopped here.
    if (entry.os.size() != 4) throw std::runtime_error("a host's \"os\" is [type, version, revision, build]");
    m_hosts.push_back(std::move(entry));
  }
  // Without scenario cookies each host gets one zero byte. The sizes must agree because a cookie
  // write is checked against the cookie list, while a host switch is checked against the host
  // list.
  m_host_cookies = hosts.contains("cookies") ? hex_of(hosts["cookies"], "cookies") : bytes(m_hosts.size(), 0);
  if (m_host_cookies.size() != m_hosts.size()) throw std::runtime_error("\"cookies\" holds one byte per host");
  const json& backlight = object_of(spec, "backlight");
  m_backlight_config = backlight.contains("config") ? hex_of(backlight["config"], "config") : bytes(14, 0);
  m_backlight_info = backlight.contains("info") ? hex_of(backlight["info"], "info") : bytes(12, 0);
  if (m_backlight_config.size() != 14 || m_backlight_info.size() != 12) {
    throw std::runtime_error("\"backlight\" needs a configuration of 14 bytes and an info of 12");
  }
  const json& fn = object_of(spec, "fn_inversion");
  m_fn_inverted = fn.value("inverted", std::vector<bool>{false});
  // The default list takes its length from the inverted list, so a scenario that gives only
  // "inverted" for three hosts gets three false defaults and passes the check below.
  m_fn_default = fn.value("default", std::vector<bool>(m_fn_inverted.size(), false));
  if (m_fn_default.size() != m_fn_inverted.size()) throw std::runtime_error("\"fn_inversion\" needs a default per host");
  const json& platforms = object_of(spec, "multi_platform");
  m_platform_flags = int_of(platforms, "flags", 3);
  m_platform_current = int_of(platforms, "current", 0);
  m_descriptors = platforms.value("descriptors", std::vector<std::vector<int>>{});
  // handle() reads d[0], d[1] and d[2] of a descriptor after checking only the descriptor's index.
  for (const auto& d : m_descriptors)
    if (d.size() != 3) throw std::runtime_error("a platform descriptor is [platform index, mask byte 2, byte 3]");
  m_host_platforms = platforms.value("hosts", std::vector<int>{0});
  m_platform_sources = platforms.value("sources", std::vector<int>(m_host_platforms.size(), 0));
  if (m_platform_sources.size() != m_host_platforms.size()) throw std::runtime_error("\"multi_platform\" needs a source per host");
  const json& haptic = object_of(spec, "haptic");
  m_haptic_power_saving_supported = bool_of(haptic, "power_saving", true);
  m_haptic_levels = int_of(haptic, "levels", 0);
  m_haptic_default = int_of(haptic, "default", 50);
  if (haptic.contains("waveforms")) {
    const bytes mask = hex_of(haptic["waveforms"], "waveforms");
    if (mask.size() != 4) throw std::runtime_error("\"waveforms\" is 4 bytes");
    // The first hex byte becomes the top byte, the same order in which handle() sends the mask:
    // "0000ffff" gives 0x0000FFFF and goes out as 00 00 FF FF.
    m_haptic_waveforms = static_cast<std::uint32_t>(mask[0] << 24 | mask[1] << 16 | mask[2] << 8 | mask[3]);
  }
  m_feedback = bool_of(haptic, "feedback", true);
  m_intensity = int_of(haptic, "intensity", 60);
  m_haptic_status = int_of(haptic, "status", 0);
  // A negative level means that measurement requests are acknowledged but no event follows.
  m_lux = int_of(object_of(spec, "lux"), "report", -1);
  const json& rgb_brightness = object_of(spec, "brightness");
  m_rgb_on = bool_of(rgb_brightness, "on", true);
  m_rgb_level = int_of(rgb_brightness, "level", 100);
  m_rgb_min = int_of(rgb_brightness, "min", 5);
  m_rgb_max = int_of(rgb_brightness, "max", 100);
  m_rgb_res = int_of(rgb_brightness, "res", 10);
  const json& light = object_of(spec, "illumination");
  m_light_on = bool_of(light, "on", false);
  m_light_brightness = int_of(light, "brightness", 20);
  m_light_temperature = int_of(light, "temperature", 4000);
  m_effective_max = int_of(light, "effective_max", 400);
  // The default is the largest value two parameter bytes can hold, so without this member no
  // brightness write is refused.
  m_refuse_above = int_of(light, "refuse_above", 0xFFFF);
  m_brightness_info = light.contains("brightness_info") ? hex_of(light["brightness_info"], "brightness_info")
                                                        : control_info(0x0B, 20, 400, 1, 10);
  m_temperature_info = light.contains("temperature_info") ? hex_of(light["temperature_info"], "temperature_info")
                                                          : control_info(0x03, 2700, 6500, 100, 8);
  const json& rgb = object_of(spec, "rgb");
  m_clusters = rgb.value("clusters", std::vector<std::vector<int>>{});
  m_zones = rgb.value("zones", std::vector<int>{});
  const json& activity = object_of(spec, "activity");
  m_activity = int_of(activity, "value", 1);
  m_monitoring = bool_of(activity, "monitoring", false);
}

// Sends nothing when the device does not offer the feature, so callers need not check first. The
// event number goes into the high nibble and the low nibble, the software id, stays 0: event 4 is
// sent as 40.
void vexo_feature_models::event(port& device, std::uint16_t feature, int number, bytes data) {
  const auto index = device.index_of(feature);
  if (!index) return;
  device.send(join(bytes{*index, static_cast<std::uint8_t>((number & 0x0F) << 4)}, data));
}

// Each case checks the parameter length before it reads p, updates the members a getter reads, and
// returns the answer for the caller to send. Nullopt means no model handles the function, or in
// many cases that the request is too short for it; an error reply means the function is known but
// the request is refused. Events go out through the port during the call, or later through
// port::after.
std::optional<vexo_feature_models::reply> vexo_feature_models::handle(port& device, std::uint16_t feature, int function,
                                                                      const bytes& p) {
  switch (feature) {
    case friendly_name_id:
      if (function == 0) return ok({static_cast<std::uint8_t>(m_friendly_name.size()), static_cast<std::uint8_t>(m_name_max), 0});
      if (function == 1 && !p.empty()) {
        // The offset must lie inside the name, so reading at the very end is refused, and an empty
        // name refuses offset 0 too. The default name of 11 characters comes back whole from
        // offset 0.
        if (p[0] >= m_friendly_name.size()) return error(refused);
        const auto end = std::min(m_friendly_name.size(), static_cast<std::size_t>(p[0]) + name_chunk);
        return ok(join({p[0]}, bytes(m_friendly_name.begin() + p[0], m_friendly_name.begin() + static_cast<std::ptrdiff_t>(end))));
      }
      if (function == 3 && !p.empty()) {
        // An offset equal to the length is allowed here, unlike in the read above, because it
        // appends. The name is first cut at the offset, then text is added up to the first zero
        // byte: offset 5 with "Pad" turns "Vexo Device" into "Vexo Pad". Because of the cut, a
        // long name has to be written in ascending chunks.
        if (p[0] > m_friendly_name.size()) return error(refused);
        m_friendly_name.resize(p[0]);
        for (std::size_t i = 1; i < p.size() && p[i] != 0; ++i) m_friendly_name.push_back(static_cast<char>(p[i]));
        // The limit is applied after appending, so text that is too long is cut off and still
        // answered as a success.
        if (m_friendly_name.size() > static_cast<std::size_t>(m_name_max)) m_friendly_name.resize(static_cast<std::size_t>(m_name_max));
        return ok({1});
      }
      if (function == 4) {
        m_friendly_name = m_default_name;
        return ok({1});
      }
      return std::nullopt;
    case config_change_id:
      if (function == 0) return ok({0, 0});
      if (function == 1) return ok(p);
      if (function == 2 && !p.empty()) {
        const auto it = m_cookies.find(p[0]);
        // A slot never written answers a single zero byte rather than an error.
        return ok(join({p[0]}, it != m_cookies.end() ? it->second : bytes{0}));
      }
      if (function == 3 && p.size() >= 2) {
        // The value is everything after the slot byte, including any trailing zeros of the
        // request; it replaces the old value as a whole.
        m_cookies[p[0]] = bytes(p.begin() + 1, p.end());
        return ok(p);
      }
      return std::nullopt;
    case battery_id:
      if (function == 0) {
        // Read from the scenario object on each request; the shown handlers never change it, so
        // the battery answers stay constant.
        return ok({static_cast<std::uint8_t>(int_of(m_battery, "level", 50)),
                   static_cast<std::uint8_t>(int_of(m_battery, "next", 0)),
                   static_cast<std::uint8_t>(int_of(m_battery, "status", 0))});
      }
      return std::nullopt;
    case unified_battery_id:
      if (function == 1) {
        return ok({static_cast<std::uint8_t>(int_of(m_unified, "charge", 50)),
                   static_cast<std::uint8_t>(int_of(m_unified, "flags", 4)),
                   static_cast<std::uint8_t>(int_of(m_unified, "charging", 0)),
                   static_cast<std::uint8_t>(int_of(m_unified, "external", 0)),
                   static_cast<std::uint8_t>(bool_of(m_unified, "fast", false) ? 1 : 0)});
      }
      return std::nullopt;
    case change_host_id:
      if (function == 0) {
        return ok({static_cast<std::uint8_t>(m_hosts.size()), static_cast<std::uint8_t>(m_current_host),
                   static_cast<std::uint8_t>(m_change_events ? 1 : 0)});
      }
      if (function == 1 && !p.empty()) {
        // The check keeps m_current_host a valid index into m_hosts after a switch. The switch is
        // only recorded: later answers name the new host, and a host byte of FF in 0x40A3 then
        // resolves to it.
        if (p[0] >= m_hosts.size()) return error(refused);
        m_current_host = p[0];
        return ok({p[0]});
      }
      if (function == 2) return ok(m_host_cookies);
      if (function == 3 && p.size() >= 2) {
        if (p[0] >= m_host_cookies.size()) return error(refused);
        m_host_cookies[p[0]] = p[1];
        return ok({p[0], p[1]});
      }
      if (function == 4) return ok({static_cast<std::uint8_t>(m_change_events ? 1 : 0)});
      return std::nullopt;
    case hosts_info_id: {
      if (function == 0) {
        return ok(join(m_host_capabilities,
                       {static_cast<std::uint8_t>(m_hosts.size()), static_cast<std::uint8_t>(m_current_host)}));
      }
      // The host index is checked before m_hosts is read. Only the functions answered below (1, 3
      // and 7) turn a bad or absent index into an error; for other functions the result stays
      // nullopt, as it would be with a valid index.
      if (p.empty() || p[0] >= m_hosts.size()) return function == 1 || function == 3 || function == 7 ? std::optional(error(refused)) : std::nullopt;
      const host& h = m_hosts[p[0]];
      if (function == 1) {
        return ok({p[0], static_cast<std::uint8_t>(h.paired ? 1 : 0), 0, 0, static_cast<std::uint8_t>(h.name.size()), 0});
      }
      if (function == 3 && p.size() >= 2) {
        // Same rule as for the friendly name: an offset at the end is refused, so a host without a
        // name refuses offset 0. Function 1 gives the length, which tells a reader where to stop.
        if (p[1] >= h.name.size()) return error(refused);
        const auto end = std::min(h.name.size(), static_cast<std::size_t>(p[1]) + host_name_chunk);
        return ok(join({p[0], p[1]}, bytes(h.name.begin() + p[1], h.name.begin() + static_cast<std::ptrdiff_t>(end))));
      }
      if (function == 7) {
        // Type and version take one byte each, revision and build two: [6, 14, 2, 1] is sent as 06
        // 0E 00 02 00 01.
        return ok(join(join({p[0], static_cast<std::uint8_t>(h.os[0]), static_cast<std::uint8_t>(h.os[1])}, be16(h.os[2])),
                       be16(h.os[3])));
      }
      return std::nullopt;
    }
    case haptic_id:
      if (function == 0) {
        return ok({0, static_cast<std::uint8_t>(m_haptic_power_saving_supported ? 1 : 0),
                   static_cast<std::uint8_t>(m_haptic_levels), static_cast<std::uint8_t>(m_haptic_default),
                   static_cast<std::uint8_t>(m_haptic_waveforms >> 24), static_cast<std::uint8_t>(m_haptic_waveforms >> 16),
                   static_cast<std::uint8_t>(m_haptic_waveforms >> 8), static_cast<std::uint8_t>(m_haptic_waveforms)});
      }
      if (function == 1) {
        // Bit 0 is feedback and bit 1 power saving, the same layout the setter below decodes: both
        // on with intensity 60 gives 03 3C.
        return ok({static_cast<std::uint8_t>((m_feedback ? 1 : 0) | (m_power_saving ? 2 : 0)),
                   static_cast<std::uint8_t>(m_intensity)});
      }
      if (function == 2 && p.size() >= 2) {
        m_feedback = (p[0] & 1) != 0;
        m_power_saving = (p[0] & 2) != 0;
        m_intensity = p[1];
        return ok({p[0], p[1]});
      }
      if (function == 3) return ok({static_cast<std::uint8_t>(m_haptic_status)});
      if (function == 4 && !p.empty()) {
        // Playing has no effect beyond this list, which keeps the order and repeats of the
        // requests for state() to report.
        m_played.push_back(p[0]);
        return ok({p[0], 0});
      }
      return std::nullopt;
    case backlight_id:
      if (function == 0) return ok(m_backlight_config);
      if (function == 1 && p.size() >= 12) {
        // The request's layout differs from the stored configuration's: p[0] and p[1] go to bytes
        // 0 and 1, p[3] to byte 5 and the eight duration bytes p[4] to p[11] to bytes 6 to 13.
        // Bytes 2 to 4 keep their scenario values, and the effect is held apart because the
        // configuration answer does not include it.
        m_backlight_config[0] = p[0];
        m_backlight_config[1] = p[1];
        m_backlight_effect = p[2];
        m_backlight_config[5] = p[3];
        std::copy(p.begin() + 4, p.begin() + 12, m_backlight_config.begin() + 6);
        return ok();
      }
      if (function == 2) return ok(m_backlight_info);
      return std::nullopt;
    case fn_inversion_id: {
      // Functions 0 and 1 share the host lookup and the answer, so a set replies with the state it
      // has just stored.
      if (function > 1 || p.empty()) return std::nullopt;
      const std::size_t h = p[0] == this_host ? static_cast<std::size_t>(m_current_host) : p[0];
      if (h >= m_fn_inverted.size()) return error(refused);
      if (function == 1) {
        if (p.size() < 2) return error(refused);
        // Exactly 1 means inverted; any other value stores false.
        m_fn_inverted[h] = p[1] == 1;
      }
      return ok({static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m_fn_inverted[h] ? 1 : 0),
                 static_cast<std::uint8_t>(m_fn_default[h] ? 1 : 0), 0});
    }
    case multi_platform_id: {
      if (function == 0) {
        return ok({static_cast<std::uint8_t>(m_platform_flags), 0, 0, static_cast<std::uint8_t>(m_descriptors.size()), 0,
                   static_cast<std::uint8_t>(m_platform_current), 0});
      }
      if (p.empty()) return std::nullopt;
      if (function == 1) {
        if (p[0] >= m_descriptors.size()) return error(refused);
        const auto& d = m_descriptors[p[0]];
        return ok({static_cast<std::uint8_t>(d[0]), p[0], static_cast<std::uint8_t>(d[1]), static_cast<std::uint8_t>(d[2]),
                   0, 0, 0, 0});
      }
      // FF resolves to m_platform_current here, a scenario value that a host switch through 0x1814
      // does not change.
      const std::size_t h = p[0] == this_host ? static_cast<std::size_t>(m_platform_current) : p[0];
      if (h >= m_host_platforms.size()) return error(refused);
      if (function == 2) {
        return ok({static_cast<std::uint8_t>(h), 1, static_cast<std::uint8_t>(m_host_platforms[h]),
                   static_cast<std::uint8_t>(m_platform_sources[h]), 0, 0});
      }
      if (function == 3 && p.size() >= 2) {
        m_host_platforms[h] = p[1];
        // A write from the host resets the source to 0 and sends no event, whereas the "platform"
        // command stores a source of its own and announces the change.
        m_platform_sources[h] = 0;
        return ok({static_cast<std::uint8_t>(h), p[1]});
      }
      return std::nullopt;
    }
    case lux_id:
      if (function == 1) {
        if (m_lux >= 0) {
          // The level is copied into the callback, but the model and the port are held by pointer
          // and reference, so both must still exist when the callback runs 10 ms later. The empty
          // acknowledgement is returned at once, without waiting for the event.
          const int level = m_lux;
          device.after(10, [this, &device, level] { event(device, lux_id, 0, be16(level)); });
        }
        return ok();
      }
      return std::nullopt;
    case brightness_id:
      if (function == 0) {
        // The resolution is split: its low byte follows the maximum and its high byte ends the
        // record. The defaults (100, 5, 10) give 00 64 0A 1F 00 05 00.
        return ok(join(join(be16(m_rgb_max), {static_cast<std::uint8_t>(m_rgb_res & 0xFF), 0x1F}),
                       join(be16(m_rgb_min), {static_cast<std::uint8_t>(m_rgb_res >> 8)})));
      }
      if (function == 1) return ok(be16(m_rgb_level));
      if (function == 2 && p.size() >= 2) {
        m_rgb_level = word_at(p, 0);
        return ok(be16(m_rgb_level));
      }
      if (function == 3) return ok({static_cast<std::uint8_t>(m_rgb_on ? 1 : 0)});
      if (function == 4 && !p.empty()) {
        m_rgb_on = p[0] != 0;
        return ok({p[0]});
      }
      return std::nullopt;
    case illumination_id:
      switch (function) {
        case 0: return ok({static_cast<std::uint8_t>(m_light_on ? 1 : 0)});
        case 1:
          if (p.empty()) return error(refused);
          m_light_on = p[0] != 0;
          return ok({p[0]});
        case 2: return ok(m_brightness_info);
        case 3: return ok(be16(m_light_brightness));
        case 4: {
          const int wanted = word_at(p, 0);
          // With a limit of 400, a write of 500 stores 400, sends an event whose data is 01 01 90
          // and returns error 2. The event is sent before the return, so it precedes the error
          // report. A write of exactly 400 is accepted.
          if (wanted > m_refuse_above) {
            // The device keeps its limit and says so before it refuses the write.
            m_light_brightness = m_refuse_above;
            event(device, illumination_id, clamp_event, join({host_write_source}, be16(m_refuse_above)));
            return error(refused);
          }
          m_light_brightness = wanted;
          return ok(be16(wanted));
        }
        // Accepted with an empty answer; nothing is stored, so state() shows no trace of these
        // requests.
        case 6:
        case 11: return ok();
        case 7: return ok(m_temperature_info);
        case 8: return ok(be16(m_light_temperature));
        case 9:
          m_light_temperature = word_at(p, 0);
          return ok(be16(m_light_temperature));
        case 12: return ok(be16(m_effective_max));
        default: return std::nullopt;
      }
    case rgb_effects_id:
      if (function == 0 && p.size() >= 2) {
        // The FF tests come before the range checks, which would otherwise refuse FF as an index.
        // A client can thus walk down from the cluster count to a cluster's effect count and then
        // to each effect's id.
        if (p[0] == every_cluster) return ok({every_cluster, 0, static_cast<std::uint8_t>(m_clusters.size()), 0, 0, 0, 0, 0});
        if (p[0] >= m_clusters.size()) return error(refused);
        const auto& effects = m_clusters[p[0]];
        if (p[1] == every_cluster) return ok({p[0], 0, 0, 0, static_cast<std::uint8_t>(effects.size()), 0, 0, 0});
        if (p[1] >= effects.size()) return error(refused);
        return ok(join(join({p[0], p[1]}, be16(effects[p[1]])), {0, 0, 0, 1}));
      }
      if (function == 1 && p.size() >= 12) {
        // Keeps the ten bytes after the cluster and effect, keyed by that pair, so a second write
        // to the same pair replaces the first while other pairs stay.
        m_effect_params[{p[0], p[1]}] = bytes(p.begin() + 2, p.begin() + 12);
        return ok({p[0], p[1]});
      }
      if (function == 5 && !p.empty()) {
        // The first byte selects between reading (0) and writing (anything else). A write needs
        // both further bytes and is refused otherwise, leaving the two values unchanged.
        if (p[0] == 0) return ok({0, static_cast<std::uint8_t>(m_sw_control), static_cast<std::uint8_t>(m_sw_reports)});
        if (p.size() >= 3) {
          m_sw_control = p[1];
          m_sw_reports = p[2];
          return ok({1});
        }
        return error(refused);
      }
      if (function == 6 && p.size() >= 4) {  // cluster, 00, the correction
        // The cast gives the word its sign: FF F6 is read as 65526 and stored as -10. Each request
        // is appended, so the order of corrections can be checked through state().
        m_corrections.push_back(static_cast<std::int16_t>(word_at(p, 2)));
        return ok({p[0]});
      }
      if (function == 8 && !p.empty()) {
        if (p[0] == 0) return ok({0, static_cast<std::uint8_t>(m_power_mode)});
        if (p.size() < 2) return error(refused);
        m_power_mode = p[1];
        return ok({1, p[1]});
      }
      return std::nullopt;
    case per_key_id:
      if (function == 0 && p.size() >= 2) {
        bytes map(14, 0);
        for (int zone : m_zones) {
          // Position within the requested page: zone 115 on page 1 is bit 3 and sets 08 in the
          // first map byte, zone 10 on page 0 is bit 10 and sets 04 in the second. For a zone
          // below the page the unsigned difference wraps to a huge number, which the range test
          // rejects.
          const std::size_t bit = static_cast<std::size_t>(zone) - p[1] * zone_page_bits;
          if (zone >= static_cast<int>(p[1] * zone_page_bits) && bit < zone_page_bits) map[bit / 8] |= 1u << (bit % 8);
        }
        return ok(join({0, p[1]}, map));
      }
      if (function == 1) {
        bytes zones;
        // Reads groups of zone, red, green and blue until fewer than four bytes remain or a zone
        // byte is FF, which ends a partly filled request. The answer lists the zones stored, so 01
        // FF 00 00 02 00 FF 00 FF answers 01 02.
        for (std::size_t at = 0; at + 3 < p.size() && p[at] != 0xFF; at += 4) {
          m_zone_colors[p[at]] = {p[at + 1], p[at + 2], p[at + 3]};
          zones.push_back(p[at]);
        }
        return ok(zones);
      }
      // Colours were already stored by function 1, so this only acknowledges.
      if (function == 7) return ok();
      return std::nullopt;
    case activity_id:
      if (function == 1 && p.size() >= 3) {
        // The threshold is the word in bytes 1 and 2 and is echoed back. It is kept for state()
        // alone: no timer here changes the activity value, which moves only through the "activity"
        // command.
        m_monitoring = p[0] != 0;
        m_idle_threshold = word_at(p, 1);
        return ok(be16(m_idle_threshold));
      }
      if (function == 2) return ok(join({static_cast<std::uint8_t>(m_monitoring ? 1 : 0)}, be16(m_activity)));
      return std::nullopt;
    default: return std::nullopt;
  }
}

// A snapshot mostly of what requests and commands can change, so that a scenario can compare it
// with what the program under test wrote. Numeric map keys become decimal strings because JSON
// object keys are text, and byte vectors become hex.
json vexo_feature_models::state() const {
  json cookies = json::object();
  for (const auto& [slot, value] : m_cookies) cookies[std::to_string(slot)] = platform::to_hex(value);
  json effects = json::array();
  for (const auto& [at, params] : m_effect_params) {
    effects.push_back({{"cluster", at.first}, {"effect", at.second}, {"params", platform::to_hex(params)}});
  }
  json zones = json::object();
  for (const auto& [zone, color] : m_zone_colors) zones[std::to_string(zone)] = platform::to_hex(color);
  return {{"friendly_name", m_friendly_name},
          {"cookies", cookies},
          {"current_host", m_current_host},
          {"host_cookies", platform::to_hex(m_host_cookies)},
          {"haptic", {{"feedback", m_feedback}, {"power_saving", m_power_saving}, {"intensity", m_intensity},
                      {"played", m_played}}},
          {"brightness", {{"on", m_rgb_on}, {"level", m_rgb_level}}},
          {"illumination", {{"on", m_light_on}, {"brightness", m_light_brightness}, {"temperature", m_light_temperature}}},
          {"rgb", {{"effects", effects}, {"zones", zones}, {"sw_control", m_sw_control}, {"sw_reports", m_sw_reports},
                   {"power_mode", m_power_mode}, {"corrections", m_corrections}}},
          {"backlight", {{"config", platform::to_hex(m_backlight_config)}, {"effect", m_backlight_effect}}},
          {"fn_inversion", m_fn_inverted},
          {"platforms", m_host_platforms},
          {"activity", {{"value", m_activity}, {"monitoring", m_monitoring}, {"threshold", m_idle_threshold}}}};
}

// An action handled without data returns a JSON null inside the optional, which is not the same as
// nullopt, the sign that the action belongs to someone else.
std::optional<json> vexo_feature_models::command(port& device, const std::string& action, const json& command) {
  if (action == "state") return json{{"state", state()}};
  if (action == "activity") {
    m_activity = int_of(command, "value", 0);
    // The value is stored before the event is sent, so a client that asks again on receiving the
    // event gets the same number. The event does not depend on the monitoring flag.
    event(device, activity_id, 0, be16(m_activity));
    return json(nullptr);
  }
  if (action == "platform") {
    const int h = int_of(command, "host", 0);
    // Checked while the host is still a signed number and before anything is stored, so a bad
    // command throws and leaves both lists as they were.
    if (h < 0 || h >= static_cast<int>(m_host_platforms.size())) throw std::runtime_error("the keyboard has no such host");
    m_host_platforms[static_cast<std::size_t>(h)] = int_of(command, "index", 0);
    m_platform_sources[static_cast<std::size_t>(h)] = int_of(command, "source", 0);
    event(device, multi_platform_id, 0,
          {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m_host_platforms[static_cast<std::size_t>(h)]),
           static_cast<std::uint8_t>(m_platform_sources[static_cast<std::size_t>(h)])});
    return json(nullptr);
  }
  return std::nullopt;
}

}  // namespace hvx::emulator
