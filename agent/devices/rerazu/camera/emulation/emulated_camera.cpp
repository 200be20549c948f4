// Emulated cameras of the catalog: descriptors, control tables and side channels.
#include "agent/devices/rerazu/camera/emulation/emulated_camera.h"

#include <map>
#include <stdexcept>

#include "platform/devices/hex.hpp"

namespace hvx::devices::emulation {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int info_get = 1;
constexpr int info_both = 3;
constexpr const char* manufacturer = "Harvenix";

bytes le(std::int64_t value, int length) {
  bytes out(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

std::string hex(const bytes& b) { return hvx::platform::to_hex(b); }

// The extension units' GUIDs as the cameras declare them.
namespace unit_guids {
constexpr char device_information[] = "69678EE4-410F-40DB-A850-7420D7D8240E";
constexpr char videopipe[] = "49E40215-F434-47FE-B158-0E885023E51B";
constexpr char peripheral[] = "FFE52D21-8030-4E2C-82D9-F587D00540BD";
constexpr char app_settings[] = "29144C1F-658D-4F47-A40F-0ED339428BF0";
constexpr char video_statistics[] = "5A6D654C-7E35-4D4E-810D-069D15E0F79B";
constexpr char test_debug[] = "1F5D4CA9-DE11-4487-840D-50933C8EC8D1";
constexpr char realtek[] = "1229a78c-47b4-4094-b0ce-db07386fb938";
constexpr char tevrin[] = "9ef881de-0261-4980-a5e4-4a6F8ae993ce";
constexpr char ait_custom[] = "23e49ed0-1178-4f31-ae52-d2fb8a8d3b48";
constexpr char lenovo[] = "2c7b9c4d-ccc2-47da-82f2-7f7a263a49c2";
constexpr char elgato[] = "e307e649-4618-a3ff-82fc-2d8b5f216773";
}  // namespace unit_guids

// guidExtensionCode as a descriptor carries it: the first three groups little-endian, the
// last two in their written order.
bytes guid_bytes(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits += c;
  }
  if (digits.size() != 32) throw std::invalid_argument("not a GUID: " + text);
  bytes in(16);
  for (std::size_t i = 0; i < 16; ++i) in[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return {in[3], in[2], in[1], in[0], in[5], in[4], in[7], in[6],
          in[8], in[9], in[10], in[11], in[12], in[13], in[14], in[15]};
}

// Pan and tilt in one 8-byte value.
bytes pan_tilt(std::int32_t pan, std::int32_t tilt) {
  bytes b = le(pan, 4);
  const bytes t = le(tilt, 4);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

struct control {
  int unit;
  int selector;
  int length;
  int info;
  bytes cur;
  bytes min{}, max{}, res{}, def{};
  nlohmann::json extra = nlohmann::json::object();
};

// A ranged control: every value of `length` bytes little-endian.
control ranged(int unit, int selector, int length, std::int64_t minimum, std::int64_t maximum, std::int64_t step,
               std::int64_t value) {
  return {unit, selector, length, info_both, le(value, length), le(minimum, length), le(maximum, length),
          le(step, length), le(value, length)};
}
control flag(int unit, int selector, bool value, int info = info_both) {
  return {unit, selector, 1, info, le(value ? 1 : 0, 1), le(0, 1), le(1, 1), le(1, 1), le(value ? 1 : 0, 1)};
}
control fixed(int unit, int selector, int info, bytes value) {
  const int length = static_cast<int>(value.size());
  return {unit, selector, length, info, value, {}, {}, {}, value};
}

nlohmann::json to_json(const control& c) {
  nlohmann::json j{{"unit", c.unit}, {"selector", c.selector}, {"length", c.length}, {"info", c.info},
                   {"cur", hex(c.cur)}};
  if (!c.min.empty()) j["min"] = hex(c.min);
  if (!c.max.empty()) j["max"] = hex(c.max);
  if (!c.res.empty()) j["res"] = hex(c.res);
  if (!c.def.empty()) j["def"] = hex(c.def);
  for (const auto& [k, v] : c.extra.items()) j[k] = v;
  return j;
}

std::vector<control> controls_of(const camera_nameplate& row, const emulated_camera& camera) {
  using namespace units;
  std::vector<control> c{
      // Camera terminal: exposure mode (manual, aperture priority), its priority and time,
      // focus, zoom and pan/tilt.
      {camera_terminal, 2, 1, info_both, le(8, 1), {}, {}, le(0x09, 1), le(8, 1)},
      flag(camera_terminal, 3, false),
      ranged(camera_terminal, 4, 4, 3, 2047, 1, 250),
      ranged(camera_terminal, 6, 2, 0, 255, 5, 0),
      flag(camera_terminal, 8, true),
      ranged(camera_terminal, 9, 2, 0, 10, 1, 0),
      ranged(camera_terminal, 11, 2, 100, 500, 1, 100),
      {camera_terminal, 13, 8, info_both, pan_tilt(0, 0), pan_tilt(-36000, -36000), pan_tilt(36000, 36000),
       pan_tilt(3600, 3600), pan_tilt(0, 0)},
      // Processing unit.
      ranged(processing, 2, 2, 0, 255, 1, 128),
      ranged(processing, 3, 2, 0, 255, 1, 128),
      ranged(processing, 4, 2, 0, 255, 1, 0),
      ranged(processing, 5, 1, 1, 2, 1, 2),
      ranged(processing, 6, 2, -180, 180, 1, 0),
      ranged(processing, 7, 2, 0, 255, 1, 128),
      ranged(processing, 8, 2, 0, 255, 1, 128),
      ranged(processing, 9, 2, 100, 500, 1, 220),
      ranged(processing, 10, 2, 2000, 7500, 10, 4000),
      flag(processing, 11, true),
      // The button's presses and the camera's statistics.
      fixed(peripheral, 1, info_both, {2}),
      fixed(peripheral, 2, info_both, {3}),
      ranged(peripheral, 26, 1, 0, 3, 1, 1),
      fixed(video_statistics, 1, info_get, bytes(6, 0)),
  };
  switch (camera.version) {
    case version_source::device_information:
      // Firmware 2.5 build 310, the hardware revision word, EEPROM 1.0, sensor 3.1.
      c.push_back(fixed(device_information, 1, info_get, {5, 2, 0x36, 0x01}));
      c.push_back(fixed(device_information, 2, info_get, le(0x5aa5, 2)));
      c.push_back(fixed(device_information, 3, info_get, {0, 1}));
      c.push_back(fixed(device_information, 4, info_get, {3, 1}));
      break;
    case version_source::tevrin: c.push_back(fixed(tevrin, 3, info_get, camera.version_answer)); break;
    case version_source::lenovo: c.push_back(fixed(lenovo, 8, info_get, camera.version_answer)); break;
    case version_source::elgato: c.push_back(fixed(elgato, 3, info_get, camera.version_answer)); break;
    case version_source::ait_custom: {
      // A version read is a command, then its result.
      control command = fixed(ait_custom, 1, info_both, bytes(8, 0));
      command.extra["on_set"] = nlohmann::json::array();
      for (const auto& known : camera.ait_commands) {
        command.extra["on_set"].push_back(
            {{"data", hex(known)}, {"unit", ait_custom}, {"selector", 2}, {"cur", hex(camera.version_answer)}});
      }
      c.push_back(command);
      c.push_back(fixed(ait_custom, 2, info_get, bytes(8, 0)));
      break;
    }
    case version_source::none: break;
  }
  if (row.hdr_control) c.push_back(ranged(processing, 1, 2, 0, 1, 1, 0));
  if (row.color_code) c.push_back(fixed(device_information, 11, info_get, {2}));
  if (row.hw_settings) c.push_back(fixed(device_information, 12, info_both, {0}));
  if (row.document_mode) c.push_back(flag(device_information, 14, false, info_get));
  if (row.fov_control) c.push_back(ranged(videopipe, 5, 1, 0, 2, 1, 0));
  if (row.document_mode) c.push_back(flag(videopipe, 13, false));
  if (row.eis) c.push_back(flag(videopipe, 7, false));
  if (row.auto_rotation) c.push_back(flag(videopipe, 17, false));
  if (row.mic_control) c.push_back(flag(peripheral, 16, true));
  if (row.stereo_audio) c.push_back(fixed(peripheral, 15, info_both, bytes(18, 0)));
  if (is_keenframe_hw_camera(row)) c.push_back(fixed(peripheral, 4, info_both, {0, 0, 0}));
  if (is_keenframe_blob_camera(row)) c.push_back(fixed(app_settings, 1, info_both, bytes(30, 0)));
  if (row.firmware_name == brand_eeprom_firmware_name) {
    c.push_back(fixed(test_debug, 3, info_both, le(0, 2)));
    c.push_back(fixed(test_debug, 4, info_get, {static_cast<std::uint8_t>(camera.varnell ? 0xaa : 0xbb)}));
  }
  if (row.update_mode == camera_update_modes::mirolo) {
    // A memory read is a command, then its result: the chip variant byte at 0xFEA7.
    control command = fixed(realtek, 10, info_both, bytes(8, 0));
    const bytes variant_read{0x00, 0xc2, 0xa7, 0xfe, 0x01, 0x00, 0x00, 0x00};
    bytes answer(8, 0);
    answer[0] = camera.pelcan ? 0x00 : 0x02;
    command.extra["on_set"] = nlohmann::json::array(
        {{{"data", hex(variant_read)}, {"unit", realtek}, {"selector", 11}, {"cur", hex(answer)}}});
    c.push_back(command);
    c.push_back(fixed(realtek, 11, info_get, bytes(8, 0)));
  }
  return c;
}

void push_bits(bytes& d, std::uint32_t bits, int count) {
  for (int i = 0; i < count; ++i) d.push_back(static_cast<std::uint8_t>(i < 4 ? bits >> (8 * i) : 0));
}

// The bmControls bit of a standard unit's selector (UVC 1.1, tables ).
int standard_bit(int unit, int selector) {
  static const std::map<int, int> terminal{{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 17}, {9, 7},
                                           {10, 8}, {11, 9}, {12, 10}, {13, 11}, {14, 12}, {15, 13}, {16, 14}};
  static const std::map<int, int> processing{{1, 8}, {2, 0}, {3, 1}, {4, 9}, {5, 10}, {6, 2}, {7, 3},
                                             {8, 4}, {9, 5}, {10, 6}, {11, 12}, {12, 7}, {13, 13}, {16, 11},
                                             {19, 18}};
  const auto& table = unit == units::camera_terminal ? terminal : processing;
  const auto it = table.find(selector);
  if (it == table.end()) throw std::invalid_argument("no bmControls bit for selector " + std::to_string(selector));
  return it->second;
}

// The bmControls bits of the unit's selectors; an extension unit's bit n is selector n + 1.
std::uint32_t control_bits(const std::vector<control>& controls, int unit) {
  std::uint32_t bits = 0;
  for (const auto& c : controls) {
    if (c.unit != unit) continue;
    const bool standard = unit == units::camera_terminal || unit == units::processing;
    bits |= 1u << (standard ? standard_bit(unit, c.selector) : c.selector - 1);
  }
  return bits;
}

bytes extension_unit(int id, const char* guid_text, std::uint32_t bits) {
  const bytes guid = guid_bytes(guid_text);
  constexpr int control_size = 4;
  bytes d{static_cast<std::uint8_t>(24 + 1 + control_size), 0x24, 0x06, static_cast<std::uint8_t>(id)};
  d.insert(d.end(), guid.begin(), guid.end());
  d.push_back(static_cast<std::uint8_t>(__builtin_popcount(bits)));  // bNumControls
  d.push_back(1);                                                   // bNrInPins
  d.push_back(static_cast<std::uint8_t>(units::processing));       // baSourceID
  d.push_back(control_size);
  push_bits(d, bits, control_size);
  d.push_back(0);  // iExtension
  return d;
}

// The class-specific descriptors of the video-control interface and its interrupt endpoint.
bytes control_block(const std::vector<control>& controls) {
  constexpr int control_size = 3;
  bytes body{static_cast<std::uint8_t>(15 + control_size), 0x24, 0x02, units::camera_terminal, 0x01, 0x02, 0, 0,
             0, 0, 0, 0, 0, 0, control_size};
  push_bits(body, control_bits(controls, units::camera_terminal), control_size);
  bytes processing{static_cast<std::uint8_t>(10 + control_size), 0x24, 0x05, units::processing,
                   units::camera_terminal, 0, 0, control_size};
  push_bits(processing, control_bits(controls, units::processing), control_size);
  processing.push_back(0);  // iProcessing
  processing.push_back(0);  // bmVideoStandards
  body.insert(body.end(), processing.begin(), processing.end());
  namespace guids = unit_guids;
  const std::pair<int, const char*> extension_units[] = {
      {units::device_information, guids::device_information}, {units::videopipe, guids::videopipe},
      {units::peripheral, guids::peripheral},                 {units::app_settings, guids::app_settings},
      {units::video_statistics, guids::video_statistics},     {units::test_debug, guids::test_debug},
      {units::realtek, guids::realtek},                       {units::tevrin, guids::tevrin},
      {units::ait_custom, guids::ait_custom},                 {units::lenovo, guids::lenovo},
      {units::elgato, guids::elgato}};
  for (const auto& [id, guid] : extension_units) {
    const std::uint32_t bits = control_bits(controls, id);
    if (bits == 0) continue;
    const bytes unit = extension_unit(id, guid, bits);
    body.insert(body.end(), unit.begin(), unit.end());
  }
  const auto total = static_cast<std::uint16_t>(13 + body.size());
  bytes block{13, 0x24, 0x01, 0x10, 0x01, static_cast<std::uint8_t>(total & 0xff), static_cast<std::uint8_t>(total >> 8),
              0x00, 0x6c, 0xdc, 0x02, 0x01, 0x01};
  block.insert(block.end(), body.begin(), body.end());
  const bytes interrupt_endpoint{7, 5, 0x83, 3, 16, 0, 8};
  block.insert(block.end(), interrupt_endpoint.begin(), interrupt_endpoint.end());
  return block;
}

// One vendor-defined application collection with its report id and data bytes, in and out.
bytes collection(std::uint16_t usage_page, std::uint8_t usage, std::uint8_t report_id, std::uint8_t data_bytes) {
  return {0x06, static_cast<std::uint8_t>(usage_page & 0xff), static_cast<std::uint8_t>(usage_page >> 8),
          0x09, usage, 0xa1, 0x01, 0x85, report_id, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
          0x95, data_bytes, 0x09, usage, 0x81, 0x02, 0x95, data_bytes, 0x09, usage, 0x91, 0x02, 0xc0};
}

bytes side_channel_descriptor() {
  bytes d = collection(0xff01, 0x01, app_settings_report_id, app_settings_report_size - 1);
  const bytes crop = collection(0xff00, 0x01, dynamic_crop_report_id, side_channel_report_size - 1);
  const bytes button = collection(0xff00, 0x04, button_report_id, side_channel_report_size - 1);
  d.insert(d.end(), crop.begin(), crop.end());
  d.insert(d.end(), button.begin(), button.end());
  return d;
}

// The side channels of a camera the auto-framing daemon drives: the event collection also
// carries the daemon's commands (0x41, out) and the snapshot status (0x42, in).
bytes keenframe_side_channel_descriptor() {
  bytes d = collection(0xff01, 0x01, app_settings_report_id, app_settings_report_size - 1);
  bytes events = collection(0xff00, 0x01, dynamic_crop_report_id, side_channel_report_size - 1);
  events.pop_back();  // the collection's end, after the two reports below
  for (std::uint8_t id : {keenframe_command_report_id, keenframe_status_report_id}) {
    const bytes report{0x85, id, 0x75, 0x08, 0x95, static_cast<std::uint8_t>(side_channel_report_size - 1),
                       0x09, 0x01, static_cast<std::uint8_t>(id == keenframe_command_report_id ? 0x91 : 0x81), 0x02};
    events.insert(events.end(), report.begin(), report.end());
  }
  events.push_back(0xc0);
  const bytes button = collection(0xff00, 0x04, button_report_id, side_channel_report_size - 1);
  d.insert(d.end(), events.begin(), events.end());
  d.insert(d.end(), button.begin(), button.end());
  return d;
}

std::string product_of(const camera_nameplate& row, const emulated_camera& camera) {
  return camera.product.empty() ? row.display_name : camera.product;
}

}  // namespace

emulated_camera emulated_camera_at(std::string id, std::vector<int> ports, std::string serial) {
  emulated_camera camera;
  camera.id = std::move(id);
  camera.ports = std::move(ports);
  camera.serial = std::move(serial);
  return camera;
}

namespace {

nlohmann::json usb_entry_with(const camera_nameplate& row, const emulated_camera& camera,
                              const std::vector<control>& more) {
  auto controls = controls_of(row, camera);
  controls.insert(controls.end(), more.begin(), more.end());
  nlohmann::json table = nlohmann::json::array();
  for (const auto& c : controls) table.push_back(to_json(c));
  nlohmann::json entry{
      {"id", camera.id},
      {"kind", "usb"},
      {"personality", "uvc_camera"},
      {"vendor_id", row.vendor_id},
      {"product_id", row.product_id},
      {"bus", camera.bus},
      {"ports", camera.ports},
      {"speed", row.max_usb_speed},
      {"product", product_of(row, camera)},
      {"manufacturer", manufacturer},
      {"bcd_device", camera.release},
      {"present", camera.present},
      {"interfaces",
       {{{"number", 0}, {"class", 14}, {"subclass", 1}, {"extra", hex(control_block(controls))}},
        {{"number", 1}, {"class", 14}, {"subclass", 2}}}},
      {"uvc", {{"interface", 0}, {"controls", table}}},
  };
  if (!camera.serial.empty()) entry["serial"] = camera.serial;
  return entry;
}

}  // namespace

nlohmann::json camera_usb_entry(const camera_nameplate& row, const emulated_camera& camera) {
  return usb_entry_with(row, camera, {});
}

nlohmann::json side_channel_entry(const camera_nameplate& row, const emulated_camera& camera) {
  nlohmann::json entry{{"id", camera.id + "-hid"},
                       {"kind", "hid"},
                       {"vendor_id", row.vendor_id},
                       {"product_id", row.product_id},
                       {"bus", camera.bus},
                       {"ports", camera.ports},
                       {"product", product_of(row, camera)},
                       {"present", camera.present},
                       {"report_descriptor", hex(side_channel_descriptor())}};
  if (!camera.serial.empty()) entry["serial"] = camera.serial;
  return entry;
}

nlohmann::json camera_entries(const camera_nameplate& row, const emulated_camera& camera) {
  nlohmann::json entries = nlohmann::json::array({camera_usb_entry(row, camera)});
  if (camera.side_channels && row.kind == kinds::camera) entries.push_back(side_channel_entry(row, camera));
  return entries;
}

std::string keenframe_test_key() { return KEENFRAME_TEST_KEY; }

nlohmann::json keenframe_camera_entries(const camera_nameplate& row, const emulated_camera& camera,
                                        const keenframe_options& options) {
  using namespace units;
  // What the daemon steers and reads: pan/tilt within 10 degrees, the main stream's size, zoom
  // 1x to 5x, the home position and the relative move of the home models.
  std::vector<control> more{
      {peripheral, 12, 8, info_both, pan_tilt(0, 0), pan_tilt(-36000, -36000), pan_tilt(36000, 36000), pan_tilt(1, 1),
       pan_tilt(0, 0)},
      fixed(peripheral, 14, info_get, {0x80, 0x07, 0x38, 0x04}),
      ranged(videopipe, 6, 2, 100, 500, 1, 100),
  };
  if (options.home) {
    more.push_back({peripheral, 13, 8, info_get, pan_tilt(0, 0), pan_tilt(-36000, -36000), pan_tilt(36000, 36000),
                    pan_tilt(1, 1), pan_tilt(0, 0)});
    more.push_back({peripheral, 11, 8, info_both, pan_tilt(0, 0), pan_tilt(-72000, -72000), pan_tilt(72000, 72000),
                    pan_tilt(1, 1), pan_tilt(0, 0)});
  }
  if (!row.document_mode) more.push_back(flag(device_information, 14, false, info_get));
  nlohmann::json usb = usb_entry_with(row, camera, more);
  usb["personality"] = "keenframe_camera";
  usb["interfaces"].push_back({{"number", 2}, {"class", 255}, {"endpoints", {0x81}}});
  nlohmann::json keenframe{{"camera", camera.id},
                           {"key", options.key.empty() ? keenframe_test_key() : options.key},
                           {"units",
                            {{"camera_terminal", camera_terminal},
                             {"peripheral", peripheral},
                             {"videopipe", videopipe},
                             {"app_settings", app_settings},
                             {"device_information", device_information}}},
                           {"move_ms", options.move_ms},
                           {"stream", options.stream}};
  if (!options.snapshots.is_null()) keenframe["snapshots"] = options.snapshots;
  usb["keenframe"] = keenframe;

  nlohmann::json hid = side_channel_entry(row, camera);
  hid["personality"] = "keenframe_camera_hid";
  hid["keenframe"] = {{"camera", camera.id}};
  hid["report_descriptor"] = hex(keenframe_side_channel_descriptor());

  nlohmann::json video{{"id", camera.id + "-video"},
                       {"kind", "video"},
                       {"personality", "camera_stream"},
                       {"bus", camera.bus},
                       {"ports", camera.ports},
                       {"card", product_of(row, camera)},
                       {"present", camera.present},
                       {"formats",
                        {{{"fourcc", "YUYV"}, {"width", 640}, {"height", 360}, {"intervals", {{1, 30}}}},
                         {{"fourcc", "MJPG"}, {"width", 1280}, {"height", 720}, {"intervals", {{1, 30}}}}}}};
  return nlohmann::json::array({usb, hid, video});
}

nlohmann::json camera_scenario(const std::vector<std::pair<camera_nameplate, emulated_camera>>& cameras) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& [row, camera] : cameras) {
    for (auto& entry : camera_entries(row, camera)) devices.push_back(std::move(entry));
  }
  return {{"devices", devices}};
}

camera_nameplate row_by_codename(const camera_catalog& catalog, const std::string& codename) {
  for (const auto& row : catalog.rows()) {
    if (row.kind == kinds::camera && row.codename == codename) return row;
  }
  throw std::invalid_argument("no camera row named " + codename);
}

std::vector<std::pair<std::string, nlohmann::json>> standard_scenarios(const camera_catalog& catalog) {
  const auto juniper = row_by_codename(catalog, "Juniper");
  const auto grove = row_by_codename(catalog, "Grove");
  std::vector<std::pair<camera_nameplate, emulated_camera>> ten;
  for (int i = 0; i < 10; ++i) {
    ten.emplace_back(grove, emulated_camera_at("cam" + std::to_string(i + 1), {1, i + 1}, "0x5100a" + std::to_string(i)));
  }
  return {
      {"camera.json", {{"devices", keenframe_camera_entries(juniper, emulated_camera_at("cam", {2}, "0x4a1b2c3d"))}}},
      {"ten_cameras.json", camera_scenario(ten)},
  };
}

}  // namespace hvx::devices::emulation
