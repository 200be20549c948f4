// The Vexo family's emulated devices.
#include "agent/devices/vexo/emulation/emulated_vexo.h"

#include <cstdio>

#include "agent/updates/device_id.h"

namespace hvx::devices::emulation {

using json = nlohmann::json;

// The adjacent literals join into one string of hex digits with no separators. vexo_entry puts it
// unchanged into each entry it builds, so the emulated devices share one interface. request_report
// depends on the size of report 0x11: the id and its 19 bytes make the 20 bytes it pads to.
const char* const vexo_interface_descriptor =
    "0643ff0a0202a101"
    "8510750895061500"
    "26ff000901810009019100"
    "85119513090181000901"
    "9100c0";

namespace {

// Pads with leading zeros to eight digits, so the text has the same width for any 32-bit value.
// The buffer holds the eight digits and the terminating null with room to spare.
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The outer braces hold pairs that start with a string, which nlohmann::json turns into an object
// rather than an array. The prefix goes in as given, trailing space included, as in "SD ".
json entity(int type, const char* prefix, const char* number, const char* build, bool flag) {
  return {{"type", type}, {"prefix", prefix}, {"number", number}, {"build", build}, {"flag", flag}};
}

// Three host slots, the third never paired; the keyboard and the mouse know the same names.
json three_hosts(const char* cookies) {
  // "current" is a zero-based index into "hosts", so 0 means studio-mac. The cookies are the one
  // part that differs between the callers.
  return {{"current", 0},
          {"cookies", cookies},
          {"change_events", true},
          {"capabilities", "1100"},
          {"hosts",
           {{{"paired", true}, {"name", "studio-mac"}, {"os", {6, 14, 2, 1}}},
            {{"paired", true}, {"name", "work-pc"}, {"os", {1, 10, 0, 19045}}},
            {{"paired", false}, {"name", ""}, {"os", {0, 0, 0, 0}}}}}};
}

}  // namespace

// Compares the ids as text, so the spelling must match the list: "19b0" is found, "19B0" gives -1.
// The index is the position plus first_index: on dpi_mouse, "2201" is at position 2 and gives 140
// + 2 = 142.
int feature_index(const emulated_vexo& device, const std::string& feature) {
  for (std::size_t i = 0; i < device.features.size(); ++i) {
    if (device.features[i] == feature) return device.first_index + static_cast<int>(i);
  }
  return -1;
}

// Builds the text a test looks for in the bus log. The feature has to be in the device's list, as
// %02x yields two digits only for an index from 0 to 255.
std::string request_report(const emulated_vexo& device, const std::string& feature, int function, int sw_id,
                           const std::string& params_hex) {
  char head[16];
  // The masks keep the function and the software id to one hex digit each, together one byte. For
  // dpi_mouse, feature "2201", function 3 and software id 10, the index 142 is 8e and the head
  // becomes "11ff8e3a".
  std::snprintf(head, sizeof head, "11ff%02x%x%x", feature_index(device, feature), function & 0x0F, sw_id & 0x0F);
  std::string report = head + params_hex;
  // 40 digits are 20 bytes. The head takes 8 digits, which leaves 32 for the parameters, or 16
  // bytes; resize would cut off anything beyond that.
  report.resize(40, '0');
  return report;
}

// Completes a copy of the device's state, so the device itself stays unchanged and can be turned
// into an entry again.
json vexo_entry(const emulated_vexo& device) {
  json vexo = device.vexo;
  json features = json::array();
  for (std::size_t i = 0; i < device.features.size(); ++i) {
    // The same sum as in feature_index. The two must change together, or request_report would name
    // a different index than the one the emulator was given.
    features.push_back({{"id", device.features[i]}, {"index", device.first_index + static_cast<int>(i)}});
  }
  vexo["features"] = features;
  // operator[] adds "info" if the state has none and otherwise keeps what is there, such as the
  // entities. That is why the factories below leave the unit id, the extended model id and the
  // serial number out of their state.
  vexo["info"]["unit_id"] = hex8(device.unit_id);
  vexo["info"]["extended_model_id"] = device.extended_model_id;
  // The state gets a serial member only when there is one, while the entry itself carries "serial"
  // even when it is empty.
  if (!device.serial.empty()) vexo["info"]["serial"] = device.serial;
  // The product name comes from the state's "name"; a state without one becomes "Vexo Device".
  json entry = {{"id", device.id},
                {"kind", "hid"},
                {"vendor_id", vexo_vendor_id},
                {"product_id", device.product_id},
                {"bus", device.bus},
                {"ports", device.ports},
                {"serial", device.serial},
                {"product", vexo.value("name", std::string("Vexo Device"))},
                {"personality", "vexo"},
                {"report_descriptor", vexo_interface_descriptor},
                {"vexo", vexo}};
  // Written only when false; a device that is there from the start has no such member.
  if (!device.present) entry["present"] = false;
  // The unique id alone decides the transport. Bus and ports stay in the entry, so a Bluetooth
  // device should have its ports emptied, as rgb_light_bluetooth does.
  if (!device.bluetooth_id.empty()) {
    entry["transport"] = "BluetoothLowEnergy";
    entry["physical_device_unique_id"] = device.bluetooth_id;
  }
  return entry;
}

emulated_vexo haptic_mouse(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::haptic_mouse;
  d.serial = "2304HM0001";
  d.unit_id = 0x4d3f0a11;
  d.ports = {2};
  d.features = {"0003", "0005", "0020", "1000", "1814", "1815", "19b0", "00d1", "1701"};
  // Nine features take the indexes 1 to 9, below light_keyboard's start at 20. A list that grows
  // must not run into another device's range, or a logged request no longer tells which device it
  // was for.
  d.first_index = 1;
  d.vexo = {{"name", "Vexo Stervo Haptic Mouse"},
            {"info",
             {{"entities",
               {entity(0, "RBM", "0120", "0031", true), entity(0, "RBM", "0121", "0007", false),
                entity(5, "SD ", "0700", "0001", false)}}}},
            {"battery", {{"level", 55}, {"next", 50}, {"status", 3}}},
            {"hosts", three_hosts("b9b9b9")},
            {"haptic", {{"power_saving", true}, {"levels", 0}, {"default", 50}, {"waveforms", "0fffffff"},
                        {"feedback", true}, {"intensity", 60}, {"status", 0}}},
            {"activity", {{"value", 1}}},
            {"dfu", {{"entity", 1}, {"image_size", 33}, {"block_packets", 3}, {"capabilities", 7}}}};
  return d;
}

emulated_vexo dpi_mouse(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::dpi_mouse;
  d.serial = "2307PM0002";
  d.unit_id = 0x2201d001;
  d.ports = {9};
  d.features = {"0003", "0005", "2201"};
  d.first_index = 140;
  // The list reads as lowest value, step and highest value because "dpi_range" is set. The current
  // 1000 lies on a step: 400 + 12 * 50.
  d.vexo = {{"name", "Vexo Mesa Mouse"},
            {"info", {{"entities", {entity(0, "RBM", "0310", "0002", true)}}}},
            {"pointer", {{"dpi", 1000}, {"default_dpi", 1000}, {"dpi_list", {400, 50, 8000}}, {"dpi_range", true}}}};
  return d;
}

emulated_vexo scaling_mouse(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::scaling_mouse;
  d.serial = "2307OM0001";
  d.unit_id = 0x2205d001;
  d.ports = {10};
  d.features = {"0003", "0005", "2205", "2006", "1300"};
  // "2205" lands on 162 here and on 184 on presenter_remote, so requests for the feature they
  // share can be told apart.
  d.first_index = 160;
  // LED 0 is no resolution LED (type 1); LED 1 is (type 2, capabilities 0 and 1).
  d.vexo = {{"name", "Vexo Orbit Mouse"},
            {"info", {{"entities", {entity(0, "RBM", "0311", "0004", true)}}}},
            {"pointer", {{"scaling", 256}, {"angle", 0}, {"leds", {{1, 3}, {2, 3}}}}}};
  return d;
}

emulated_vexo light_keyboard(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::light_keyboard;
  d.serial = "2305LK0007";
  // A small id shows whether the padding survives: hex8 turns it into "00000007".
  d.unit_id = 7;
  d.ports = {3};
  d.features = {"0003", "0005", "1000", "1814", "1815", "4303", "1982", "40a3", "4531"};
  d.first_index = 20;
  // The backlight on, battery saving on, manual level 5 of 8 (mode 3); it can save battery,
  // set its brightness itself or by level, and keeps durations: 30 s, 30 s, 60 s, 0.
  d.vexo = {{"name", "Vexo Loom Keyboard"},
            {"info", {{"entities", {entity(0, "RBK", "0210", "0012", true)}}}},
            {"battery", {{"level", 80}, {"next", 75}, {"status", 0}}},
            {"hosts", three_hosts("000000")},
            {"backlight", {{"config", "011cac000005060006000c000000"}, {"info", "080500000000000000000000"}}},
            {"fn_inversion", {{"inverted", {false, false, false}}, {"default", {true, false, false}}}},
            // Windows (platform 0), macOS (platform 1) and a ninth kind; every host on Windows.
            {"multi_platform",
             {{"flags", 3}, {"current", 0}, {"descriptors", {{0, 0x01, 0}, {1, 0x20, 0}, {2, 0, 0x01}}},
              {"hosts", {0, 0, 0}}, {"sources", {0, 0, 0}}}}};
  return d;
}

// The serial stays empty, so vexo_device_id returns an empty string and "info" gets no serial
// member.
emulated_vexo serial_less_presenter(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::presenter;
  d.unit_id = 0x0abc1234;
  d.ports = {4};
  d.features = {"0003", "0005", "1000"};
  d.first_index = 60;
  d.vexo = {{"name", "Vexo Halvern Presenter"},
            {"info", {{"entities", {entity(0, "RBP", "0105", "0003", true)}}}},
            {"battery", {{"level", 90}, {"next", 85}, {"status", 4}}}};
  return d;
}

emulated_vexo presenter_remote(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  // The same product id and name as serial_less_presenter; the serial number, the unit id and the
  // features set the two apart.
  d.product_id = products::presenter;
  d.serial = "2311HP0007";
  d.unit_id = 0x0abc5678;
  d.ports = {6};
  d.features = {"0003", "0005", "1000", "1a00", "2205"};
  d.first_index = 180;
  // Keep-alive, vibration and laser; intensity 0x66 (level 4), the three alerts on, keep-alive
  // not yet configured; presenter speed 100.
  d.vexo = {{"name", "Vexo Halvern Presenter"},
            {"info", {{"entities", {entity(0, "RBP", "0105", "0003", true)}}}},
            {"battery", {{"level", 90}, {"next", 85}, {"status", 0}}},
            {"presenter", {{"capabilities", 7}, {"settings", "000000000000006607000000"}}},
            {"pointer", {{"scaling", 0x1400}}}};
  return d;
}

emulated_vexo rgb_light(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::rgb_light;
  d.serial = "2306RL0042";
  d.unit_id = 0x51a7e001;
  d.ports = {5};
  d.features = {"0003", "0005", "1990", "8040", "8071", "8081"};
  d.first_index = 40;
  d.vexo = {{"name", "Vexo Prism RGB Light"},
            {"info", {{"entities", {entity(0, "RBL", "0102", "0073", true)}}}},
            {"illumination",
             {{"on", false}, {"brightness", 20}, {"temperature", 4000}, {"effective_max", 400}, {"refuse_above", 400},
              {"brightness_info", "0b0014019000010a"}, {"temperature_info", "030a8c196400640d"}}},
            {"brightness", {{"on", true}, {"level", 100}, {"min", 5}, {"max", 100}, {"res", 10}}},
            {"rgb", {{"clusters", {{1, 10, 21, 22, 24}}}, {"zones", {1, 2, 3, 4, 5, 6}}}}};
  return d;
}

// Starts from rgb_light, so serial number, unit id, features and state stay equal when the light
// changes. The first index is equal too, so request_report gives the same text for both twins.
emulated_vexo rgb_light_bluetooth(std::string id) {
  emulated_vexo d = rgb_light(std::move(id));
  d.product_id = products::rgb_light_bluetooth;
  d.bluetooth_id = "5C0E3A2F-7D41-4B8E-A6C2-19F04D7E3B55";
  // rgb_light has set port 5, so the list has to be emptied here.
  d.ports = {};
  return d;
}

emulated_vexo zodez_avovu_mouse(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::wheel_mouse;
  d.serial = "2307WM0001";
  d.unit_id = 0x2b110001;
  // presenter_remote uses this port as well; standard_scenarios keeps the two in different files,
  // so they do not meet on one bus.
  d.ports = {6};
  d.features = {"0003", "0005", "1000", "2110", "2121", "2150"};
  d.first_index = 80;
  // Engaged with a threshold of 30; a wheel of 8 counts per detent that can invert itself; a
  // thumb wheel that offers application and tab switching.
  d.vexo = {{"name", "Vexo Flint Mouse"},
            {"info", {{"entities", {entity(0, "RBM", "0140", "0012", true)}}}},
            {"battery", {{"level", 70}, {"next", 65}, {"status", 0}}},
            {"veltrim", {{"mode", 2}, {"threshold", 30}, {"default", 30}}},
            {"hires_wheel", {{"multiplier", 8}, {"ratchet_switch", true}, {"inversion", true}, {"mode", 0}, {"switch", true}}},
            {"thumb_wheel", {{"info", "000f007800020001"}, {"reporting", false}, {"inversion", false}}}};
  return d;
}

emulated_vexo torque_wheel_mouse(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::wheel_mouse;
  // The product id is the one zodez_avovu_mouse has; this value, against the default 0 there,
  // tells the two models apart.
  d.extended_model_id = 2;
  d.serial = "2307WM0002";
  d.unit_id = 0x2b110002;
  d.ports = {7};
  d.features = {"0003", "0005", "1000", "2111", "2121"};
  d.first_index = 100;
  // Engaged with a threshold of 20 at 50 % torque; the defaults 30 and 60 %. A wheel without
  // its own inversion and without a switch.
  d.vexo = {{"name", "Vexo Harbor Mouse"},
            {"info", {{"entities", {entity(0, "RBM", "0141", "0004", true)}}}},
            {"battery", {{"level", 40}, {"next", 35}, {"status", 0}}},
            {"veltrim_torque",
             {{"tunable", true}, {"mode", 2}, {"threshold", 20}, {"default", 30}, {"torque", 50},
              {"default_torque", 60}, {"max_force", 80}}},
            {"hires_wheel", {{"multiplier", 8}, {"ratchet_switch", false}, {"inversion", false}, {"mode", 0}}}};
  return d;
}

emulated_vexo ratchet_wheel_mouse(std::string id) {
  emulated_vexo d;
  d.id = std::move(id);
  d.product_id = products::ratchet_wheel_mouse;
  d.serial = "2307RM0003";
  d.unit_id = 0x2b300003;
  d.ports = {8};
  d.features = {"0003", "0005", "1000", "2130"};
  d.first_index = 120;
  d.vexo = {{"name", "Vexo Pebble Mouse"},
            {"info", {{"entities", {entity(0, "RBM", "0105", "0020", true)}}}},
            {"battery", {{"level", 85}, {"next", 80}, {"status", 0}}},
            {"ratchet_wheel", {{"reporting", false}}}};
  return d;
}

// Keeps the order of the devices. Starting from json::array() makes an empty input give an empty
// list instead of null.
json vexo_scenario(const std::vector<emulated_vexo>& devices) {
  json list = json::array();
  for (const auto& d : devices) list.push_back(vexo_entry(d));
  return {{"devices", list}};
}

// An empty result means that no identifier can be made from a serial number; the unit id does not
// step in for it, so a caller has to allow for the empty string.
std::string vexo_device_id(const emulated_vexo& device) {
  if (!device.serial.empty()) return make_device_id(vexo_vendor_id, device.product_id, device.serial);
  return {};
}

// Uses the factories' default ids, which differ within each file. dpi_mouse and scaling_mouse are
// in neither, so a test that needs them builds its own scenario.
std::vector<std::pair<std::string, json>> standard_scenarios() {
  return {{"vexo.json",
           vexo_scenario({haptic_mouse(), light_keyboard(), serial_less_presenter(), presenter_remote(), rgb_light(),
                          rgb_light_bluetooth()})},
          {"vexo-wheels.json", vexo_scenario({zodez_avovu_mouse(), torque_wheel_mouse(), ratchet_wheel_mouse()})}};
}

}  // namespace hvx::devices::emulation
