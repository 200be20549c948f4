// The receiver family's emulated devices: device-emulator entries of a Zintra receiver with a
// haptic mouse paired in slot 0 (personality "vexo_receiver"), and the Plenko and Halvo headset
// receivers (personalities "plenko_receiver", "halvo_receiver"), for the family's tests and the
// demo's scenario file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace hvx::devices::emulation {

// The two interfaces of a Zintra receiver (ids "<name>_parent", "<name>_child") with serial
// "ZN0001" and the haptic mouse of the Vexo family's emulated devices paired in slot 0.
std::vector<nlohmann::json> zintra_receiver(const std::string& name = "zintra", bool present = true);

// The two interfaces of the Plenko receiver under its first product id ("<name>_vendor",
// "<name>_second", serial "PLK0123456789ABC") and under its second ("<name>_vendor2",
// "<name>_second2", serial "PLK0123456789ABCDEFG", not plugged), whose receiver reports a
// disconnected headset it knows.
std::vector<nlohmann::json> plenko_receiver(const std::string& name = "plenko");
// The two interfaces of a Halvo receiver ("<name>_vendor", "<name>_second", serial "HLV0001").
std::vector<nlohmann::json> halvo_receiver(const std::string& name = "halvo");

nlohmann::json receivers_scenario(const std::vector<nlohmann::json>& entries);

// The scenario files of the family, by file name.
std::vector<std::pair<std::string, nlohmann::json>> receiver_scenarios();

}  // namespace hvx::devices::emulation
