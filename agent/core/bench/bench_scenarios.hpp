// Device scenarios of the agent's benchmarks: the emulator's scenario files, several of them
// side by side, and any number of copies of one camera.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"

namespace hvx::bench {

inline nlohmann::json scenario_file(const std::string& name) {
  return nlohmann::json::parse(hvx::testing::read_file(
      name.find('/') == std::string::npos ? std::string(CADRO_SCENARIO_DIR) + "/" + name : name));
}

// Scenario files side by side: each file's devices go one level down, behind a root port of
// their own (10 for the first file, 11 for the next, ...), so that their places do not meet.
inline nlohmann::json side_by_side(const std::vector<nlohmann::json>& scenarios) {
  nlohmann::json devices = nlohmann::json::array();
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    for (auto device : scenarios[i]["devices"]) {
      if (device.contains("ports") && device["ports"].is_array() && !device["ports"].empty()) {
        nlohmann::json ports = nlohmann::json::array({10 + static_cast<int>(i)});
        for (const auto& port : device["ports"]) ports.push_back(port);
        device["ports"] = ports;
      }
      devices.push_back(device);
    }
  }
  return nlohmann::json{{"devices", devices}};
}

// `count` cameras made from the first camera of ten_cameras.json (its USB device and HID
// collections), each with an id, a serial number and a port of its own.
inline nlohmann::json cameras(int count) {
  const nlohmann::json ten = scenario_file("ten_cameras.json");
  nlohmann::json devices = nlohmann::json::array();
  for (int k = 0; k < count; ++k) {
    for (auto device : ten["devices"]) {
      const std::string id = device["id"];
      if (id != "cam1" && id != "cam1-hid") continue;
      device["id"] = "cam" + std::to_string(k + 1) + id.substr(4);
      char serial[16];
      std::snprintf(serial, sizeof serial, "0x51%04x", k);
      device["serial"] = serial;
      device["ports"] = nlohmann::json::array({1 + k / 10, 1 + k % 10});
      devices.push_back(device);
    }
  }
  return nlohmann::json{{"devices", devices}};
}

}  // namespace hvx::bench
