// The Vexo family's emulated devices: device-emulator entries (personality "vexo") for
// products of the catalogue, with the features, identity and feature state the family's tests
// and the demo speak to: a haptic mouse with battery, hosts and background firmware transfer,
// a keyboard with a light sensor and unit id 7, a presenter without a serial number, and an
// RGB light without the friendly-name feature, also as its Bluetooth LE twin.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/vexo/device/vexo_catalog.h"

namespace hvx::devices::emulation {

// A vendor collection (page 0xFF43, usage 0x0202) with input and output reports 0x10 (6
// bytes) and 0x11 (19 bytes): the Vexo interface of mice, keyboards, lights and presenters.
extern const char* const vexo_interface_descriptor;

// The products the emulated devices are, by product id.
namespace products {
inline constexpr std::uint16_t haptic_mouse = 0xB019;
inline constexpr std::uint16_t scaling_mouse = 0xB001;
inline constexpr std::uint16_t dpi_mouse = 0xB010;
inline constexpr std::uint16_t light_keyboard = 0xB415;
inline constexpr std::uint16_t presenter = 0xD001;
inline constexpr std::uint16_t rgb_light = 0xC921;
inline constexpr std::uint16_t rgb_light_bluetooth = 0xC922;
inline constexpr std::uint16_t wheel_mouse = 0xB00D;
inline constexpr std::uint16_t ratchet_wheel_mouse = 0xB002;
}  // namespace products

struct emulated_vexo {
  std::string id;                 // the scenario id
  std::uint16_t product_id = 0;
  std::string serial;             // empty: the device reports none
  std::uint32_t unit_id = 0;
  std::uint8_t extended_model_id = 0;
  int bus = 1;
  std::vector<int> ports{1};
  std::string bluetooth_id;       // set: a Bluetooth LE HID interface with this unique id
  std::vector<std::string> features;  // feature ids, at indexes first_index, first_index + 1, ...
  int first_index = 1;            // distinct per device, so that a request names its device
  bool present = true;            // false: plugged later by a control command
  nlohmann::json vexo;            // the personality's member, completed by vexo_entry
};

// The device-emulator entry of a device.
nlohmann::json vexo_entry(const emulated_vexo& device);

emulated_vexo haptic_mouse(std::string id = "mouse");
// A mouse whose sensor takes 400 to 8000 DPI in steps of 50 (now 1000); no haptics.
emulated_vexo dpi_mouse(std::string id = "dpi-mouse");
// A mouse with pointer speed scaling (now factor 1.0), pointer axes and a resolution LED.
emulated_vexo scaling_mouse(std::string id = "scaling-mouse");
emulated_vexo light_keyboard(std::string id = "keyboard");
emulated_vexo serial_less_presenter(std::string id = "presenter");
// A presenter remote with the presenter control feature (keep-alive, vibration and laser)
// and pointer speed scaling.
emulated_vexo presenter_remote(std::string id = "presenter-remote");
emulated_vexo rgb_light(std::string id = "light");
// The same light as the system reports it over Bluetooth LE: the same serial number.
emulated_vexo rgb_light_bluetooth(std::string id = "light-ble");
// A mouse of each wheel kind: a high-resolution wheel with its ratchet switch, the motorised
// ratchet (0x2110) and a thumb wheel; the same wheel with the ratchet of adjustable torque
// (0x2111); a plain ratchet wheel (0x2130).
emulated_vexo zodez_avovu_mouse(std::string id = "wheel-mouse");
emulated_vexo torque_wheel_mouse(std::string id = "torque-mouse");
emulated_vexo ratchet_wheel_mouse(std::string id = "ratchet-mouse");

nlohmann::json vexo_scenario(const std::vector<emulated_vexo>& devices);

// The device identifier the agent gives a directly connected device.
std::string vexo_device_id(const emulated_vexo& device);
// The index of a feature on the device; -1 when it lacks it.
int feature_index(const emulated_vexo& device, const std::string& feature);
// An output report the device gets, as the device bus logs it: report 0x11, device index
// 0xFF, the feature's index, the function and software id byte, the parameters, zeros to 20
// bytes; in lower-case hex.
std::string request_report(const emulated_vexo& device, const std::string& feature, int function, int sw_id,
                           const std::string& params_hex);

// The scenario files kept in the emulator's scenario folder, by file name.
std::vector<std::pair<std::string, nlohmann::json>> standard_scenarios();

}  // namespace hvx::devices::emulation
