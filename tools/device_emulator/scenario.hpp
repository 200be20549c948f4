// A scenario: the emulated devices with their properties, descriptors and scripted behaviour,
// read from a JSON file and checked before the emulator serves anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::emulator {

// One device entry, checked; `entry` keeps the entry for its personality.
struct device_entry {
  std::string id;
  std::string kind;  // usb, hid, bluetooth, ble, audio
  bool present = true;
  std::optional<int> plug_after_ms;
  std::optional<int> unplug_after_ms;
  std::vector<std::string> faults;  // one-shot faults armed at start
  std::string personality;
  nlohmann::json fields;
};

struct scenario {
  std::vector<device_entry> devices;
  // The system's Bluetooth as a GATT central sees it: {"state": 0..5, "authorization": 0..3}.
  nlohmann::json bluetooth = nlohmann::json::object();
};

// Throws std::runtime_error with a text that names the entry and the member at fault.
scenario parse_scenario(const nlohmann::json& document);
scenario load_scenario(const std::string& path);
// Checks one entry (also for devices added while running).
device_entry parse_device(const nlohmann::json& entry, const std::string& where);

// Fault names a scenario or the control socket may arm.
bool is_known_fault(const std::string& name);

}  // namespace hvx::emulator
