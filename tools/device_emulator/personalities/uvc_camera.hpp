// The emulated UVC camera: its video-control interface answers every class request the
// camera library sends (GET_INFO, GET_LEN, GET_MIN/MAX/RES/DEF/CUR, SET_CUR) from a
// stateful table of controls in the scenario entry, with stalls and errors injected
// per control and request.
//
// Scenario entry (kind "usb", personality "uvc_camera"): the usual USB members, with the
// video-control interface's class-specific descriptors as its "extra", and
//   "uvc": {"interface": 0, "controls": [
//     {"unit": 10, "selector": 1, "length": 4, "info": 3,
//      "cur": "hex", "min": "hex", "max": "hex", "res": "hex", "def": "hex",
//      "len": 64,                       // GET_LEN answer; default: length
//      "stall": ["GET_MAX"], "error": ["SET_CUR"],
//      "on_set": [{"data": "hex", "unit": 10, "selector": 2, "cur": "hex"}]}]}
// A SET_CUR stores the sent bytes as "cur" and, when they equal an "on_set" entry's
// data, sets that entry's control's current value (command and result pairs).
//
// A camera that takes firmware adds the update side of the maker's and the chip vendor's units
// (their controls answer GET_INFO 3, GET_LEN, GET_MIN/MAX/RES/DEF zeros, GET_CUR and SET_CUR):
//   "update": {"device_information": 10, "peripheral": 12, "test_debug": 15, "ait_custom": 18,
//              "chunk_size": 32, "version": [1, 2, 3], "version_after_update": [1, 2, 4],
//              "finalize_busy_polls": 3, "finalize_busy_ms": 0, "finalize_fault": false, "eeprom": "hex", "eeprom_size": 512}
// - device information 1: the version, 4 bytes (minor, major, build little-endian);
// - AIT custom 3: one chunk of data (its length is chunk_size), 4: the 8-byte command, 5: the
//   8-byte result. Command 01 00 00 01 .. (init) or 01 00 03 00 + size (init, the size a
//   multiple of the chunk size) starts a transfer, the result reading 00 (80 for a size that
//   is not whole chunks); the chunks that follow are the image. Command 01 01 00 00 .. or
//   01 01 03 00 + size (the announced size and the bytes received) starts finalisation: the
//   result reads 01 for finalize_busy_polls reads and finalize_busy_ms after the command, then 00, and the image is the firmware the
//   camera holds (dump_firmware); under finalize_fault, or a size that is not the one announced
//   or received, it reads 82.
// - test/debug 3: the EEPROM address (2 bytes, little-endian), 4: the byte at that address,
//   written by SET_CUR and read by GET_CUR (eeprom_size bytes, 0xFF where "eeprom" gives none);
// - peripheral 17: SET_CUR of 01 reboots the camera: it leaves the bus and comes back after its
//   reboot_ms, with version_after_update once firmware has been finalised.
// The command {"cmd": "personality", "device": ID, "action": "eeprom"} answers {"eeprom": hex}
// and {"action": "update_state"} answers {"chunks": N, "commands": [hex...], "reboots": N}.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "personalities/usb_generic.hpp"

namespace hvx::emulator {

class uvc_camera : public usb_generic {
 public:
  explicit uvc_camera(const nlohmann::json& spec);

 protected:
  std::optional<transfer_reply> class_request(device_context& ctx, const control_setup& setup,
                                              const bytes& out_data) override;
  // The current value of a control of the table; null for a control it does not have.
  const bytes* current_value(int unit, int selector) const;
  std::optional<bytes> firmware_image(device_context&) override;
  nlohmann::json on_command(device_context& ctx, const nlohmann::json& command) override;

 private:
  struct reaction {
    bytes when;
    std::pair<int, int> target;
    bytes cur;
  };
  struct control_state {
    int info = 3;
    int get_len = 0;  // the GET_LEN answer and the wLength of every other request
    std::map<int, bytes> values;  // by request code: GET_CUR, GET_MIN, GET_MAX, GET_RES, GET_DEF
    std::set<int> stalls;
    std::set<int> errors;
    std::vector<reaction> on_set;
  };

  // The update side's state, when the entry has "update".
  struct update_side {
    int device_information = -1;
    int peripheral = -1;
    int test_debug = -1;
    int ait_custom = -1;
    int chunk_size = 32;
    bytes version{0, 0, 0, 0};
    bytes version_after_update;
    int finalize_busy_polls = 0;
    int finalize_busy_ms = 0;
    std::chrono::steady_clock::time_point busy_until;
    bool finalize_fault = false;
    bytes eeprom;
    std::uint16_t eeprom_address = 0;
    bool receiving = false;
    bool new_protocol = false;
    std::uint32_t announced = 0;
    bytes received;
    bytes result = bytes(8, 0);
    enum class finalising { no, busy, done, fault } finalise = finalising::no;
    int polls_left = 0;
    std::optional<bytes> firmware;
    bool updated = false;
    int chunks = 0;
    int reboots = 0;
    std::vector<std::string> commands;
  };

  transfer_reply answer(control_state& control, const control_setup& setup, const bytes& out_data);
  // The length of an update-side control; 0 for a control that is not one.
  int update_control_length(int unit, int selector) const;
  transfer_reply update_answer(device_context& ctx, int length, const control_setup& setup, const bytes& out_data);
  transfer_reply update_set(device_context& ctx, int unit, int selector, const bytes& data);
  bytes update_get(int unit, int selector);
  void update_command(const bytes& command);

  int m_interface = 0;
  std::map<std::pair<int, int>, control_state> m_controls;  // by (unit id, selector)
  std::optional<update_side> m_update;
};

void register_uvc_camera(personality_registry& registry);

}  // namespace hvx::emulator
