// The webcam family's emulated cameras: device-emulator entries for a camera of the catalog,
// its USB properties, video-control descriptors and control table (the emulator's uvc_camera
// personality) and its HID side channels, with the unit ids and report layouts the tests of
// the family speak to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/rerazu/camera/camera_catalog.h"

namespace hvx::devices::emulation {

// Unit ids of an emulated camera's video-control interface.
namespace units {
inline constexpr int camera_terminal = 1;
inline constexpr int processing = 2;
inline constexpr int device_information = 10;
inline constexpr int videopipe = 11;
inline constexpr int peripheral = 12;
inline constexpr int app_settings = 13;
inline constexpr int video_statistics = 14;
inline constexpr int test_debug = 15;
inline constexpr int realtek = 16;
// The units through which other firms' cameras give their firmware version.
inline constexpr int tevrin = 17;
inline constexpr int ait_custom = 18;
inline constexpr int lenovo = 19;
inline constexpr int elgato = 20;
}  // namespace units

// Where an emulated camera keeps its main firmware version.
enum class version_source {
  device_information,  // the maker's unit: version 2.5, build 310
  tevrin,              // the answer bytes of the Tevrin unit's version control (3 bytes)
  ait_custom,          // the AIT unit's result (8 bytes) after one of its version commands
  lenovo,              // the Lenovo unit's version control (3 bytes)
  elgato,              // the Elgato unit's version text (32 bytes)
  none,                // no unit: only the USB release number tells it
};

// Report ids of the side channels, the first byte of every report.
inline constexpr std::uint8_t app_settings_report_id = 0x0a;
inline constexpr std::uint8_t dynamic_crop_report_id = 0x40;
inline constexpr std::uint8_t button_report_id = 0x04;
// The auto-framing daemon's command and snapshot-status reports beside the camera's events.
inline constexpr std::uint8_t keenframe_command_report_id = 0x41;
inline constexpr std::uint8_t keenframe_status_report_id = 0x42;
inline constexpr int app_settings_report_size = 32;
inline constexpr int side_channel_report_size = 62;

struct emulated_camera {
  std::string id;  // the USB device's scenario id; its side channels are id + "-hid"
  int bus = 1;
  std::vector<int> ports{1};
  std::string serial;   // as the camera reports it; empty: the camera has none
  std::string product;  // the USB product text; empty: the row's display name
  bool side_channels = true;
  bool present = true;
  bool pelcan = false;   // the chip variant of a Mirolo-family camera
  bool varnell = false;  // the EEPROM brand of the two-brand product
  version_source version = version_source::device_information;
  std::vector<std::uint8_t> version_answer;  // what a vendor unit answers
  // The AIT unit's version commands (8 bytes each) after which its result control holds the
  // answer; any other command leaves it zero.
  std::vector<std::vector<std::uint8_t>> ait_commands;
  std::uint16_t release = 0x0205;  // the USB release number, "02.05"
};

// A camera on bus 1 at the ports, with side channels.
emulated_camera emulated_camera_at(std::string id, std::vector<int> ports, std::string serial);

// The device entries of one camera: its USB device and, with side channels, its HID device.
nlohmann::json camera_entries(const camera_nameplate& row, const emulated_camera& camera);
// The USB entry alone.
nlohmann::json camera_usb_entry(const camera_nameplate& row, const emulated_camera& camera);
nlohmann::json side_channel_entry(const camera_nameplate& row, const emulated_camera& camera);

// A camera as the auto-framing daemon drives it: the emulated auto-framing camera's personalities
// on its USB and HID devices (shared camera state), its vendor bulk interface, the controls the
// daemon steers, and its video node.
struct keenframe_options {
  std::string key;  // hex of 32 bytes; empty: the test key
  nlohmann::json snapshots;  // the personality's "snapshots"; null: mid-grey 320x180 YUYV
  bool stream = false;       // whether the main stream runs from the start
  int move_ms = 300;
  bool home = false;  // the home models' home position and relative pan/tilt controls
};
nlohmann::json keenframe_camera_entries(const camera_nameplate& row, const emulated_camera& camera,
                                        const keenframe_options& options = {});
// The emulated auto-framing camera's frame header key: a test fixture, no camera's real key.
std::string keenframe_test_key();

// A scenario of several cameras.
nlohmann::json camera_scenario(const std::vector<std::pair<camera_nameplate, emulated_camera>>& cameras);

// The first kind-1 row whose codename equals the text.
camera_nameplate row_by_codename(const camera_catalog& catalog, const std::string& codename);

// The scenario files kept in the emulator's scenario folder, by file name.
std::vector<std::pair<std::string, nlohmann::json>> standard_scenarios(const camera_catalog& catalog);

}  // namespace hvx::devices::emulation
