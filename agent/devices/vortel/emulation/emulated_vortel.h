// The Vortel family's emulated devices: device-emulator entries for products of the catalog on
// the emulator's "vortel" personality. A wired headset is its HID interface (the report id is the
// packet tag's high byte), its USB device at the same ports and the audio devices whose uids
// place them at its location; a Bluetooth headset its serial channel and pnp ids with audio at
// its address; a dock its two hub chips, its own HID interface, the hub and power-delivery chips
// and a bridged headset; earbuds their primary with the secondary behind it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/vortel/vortelpp_catalog.h"

namespace hvx::devices::vortel_emulation {

struct emulated_headset {
  std::string id;               // the scenario id of its main entry; the others add suffixes
  std::vector<int> ports{1};    // USB products
  std::string address;          // Bluetooth products ("00-1b-66-..." as the system reports it)
  std::string serial;           // as the headset reports it
  std::string product = "";     // the USB product text; empty: the row's display name
  std::uint8_t firmware[3] = {1, 2, 10};  // major, minor, build of the main firmware
  std::uint8_t hardware_revision = 0x01;
  bool audio = true;   // its microphone and speaker are present too
  bool present = true;
  bool right = false;  // an earbud: the right one (the last byte of its hardware information)
};

// The names and answers the tests speak to.
inline constexpr const char* audio_engine_maker = "Harvenix";
// Object ids of the audio devices: a headset's base plus 1 (microphone) and 2 (speaker).
inline constexpr int audio_object_base = 100;

// The features a product's headset answers: every one the agent initialises for its row.
std::vector<std::string> emulated_features(const vortelpp_nameplate& row);
// The "vortel" member of an entry: tag, features, identity and the answers of its functions.
nlohmann::json vortel_member(const vortelpp_nameplate& row, const emulated_headset& headset);

// A USB headset (kind 7): HID, USB device and (with audio) microphone and speaker.
std::vector<nlohmann::json> wired_headset(const vortelpp_nameplate& row, const emulated_headset& headset,
                                          int audio_object = audio_object_base);
// A Bluetooth headset (kind 9 or 10) on its first serial channel, with audio at its address.
std::vector<nlohmann::json> bluetooth_headset(const vortelpp_nameplate& row, const emulated_headset& headset,
                                              int audio_object = audio_object_base);
// A bridged peripheral entry for a dock or earbuds, in the given bridge index.
nlohmann::json bridged_peripheral(const vortelpp_nameplate& row, const emulated_headset& headset, int index);
// A dock (kind 12) behind its two hub chips, with its USB device and speakerphone audio, the
// hub chips' HID interfaces, the power-delivery chip and a headset in bridge index and
// speakerphone slot 2.
std::vector<nlohmann::json> dock(const vortelpp_catalog& catalog, const vortelpp_nameplate& row,
                                 const emulated_headset& dock, const vortelpp_nameplate& bridged_row,
                                 const emulated_headset& bridged, int audio_object = audio_object_base);
// True-wireless earbuds (kind 10) with the secondary earbud in bridge index 1.
std::vector<nlohmann::json> earbuds(const vortelpp_nameplate& row, const vortelpp_nameplate& secondary,
                                    const emulated_headset& primary, const std::string& secondary_serial,
                                    int audio_object = audio_object_base);

// The first row of a list with the key name and kind.
vortelpp_nameplate usb_row(const vortelpp_catalog& catalog, const std::string& key, int kind);
vortelpp_nameplate bluetooth_row(const vortelpp_catalog& catalog, const std::string& key, bool with_ids = true);

// The scenario files of tools/device_emulator/scenarios, by file name.
std::map<std::string, nlohmann::json> standard_scenarios(const vortelpp_catalog& catalog);

}  // namespace hvx::devices::vortel_emulation
