// What the end-to-end tests of the Vexo family ask the device emulator: the output reports the
// emulated devices got (as the bus logs them, in lower-case hex) and the personality commands of
// one device.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/cadro_root_test.h"
#include "emulator_process.hpp"

namespace hvx::vexo_e2e {

class emulated_vexo_devices {
 public:
  explicit emulated_vexo_devices(hvx::testing::emulator_process& emulator) : emulator_(emulator) {}

  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& r : emulator_.requests("hid_output")) out.push_back(r.value("data", std::string()));
    return out;
  }
  std::size_t sent(const std::string& report) {
    const auto all = reports();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), report));
  }
  // Waits until the report has gone out count times.
  bool saw_report(const std::string& report, std::size_t count = 1) {
    return hvx::testing::eventually([&] { return sent(report) >= count; });
  }
  // The output reports that went out after the first `count`, by the handle they went to.
  std::map<int, std::vector<std::string>> reports_after(std::size_t count) {
    std::map<int, std::vector<std::string>> out;
    const auto all = emulator_.requests("hid_output");
    for (std::size_t i = count; i < all.size(); ++i)
      out[all[i].value("handle", -1)].push_back(all[i].value("data", std::string()));
    return out;
  }
  nlohmann::json personality(const std::string& device, nlohmann::json command) {
    command["cmd"] = "personality";
    command["device"] = device;
    return emulator_.command(command);
  }
  // Another program's answered write to the feature (software id 2).
  bool external(const std::string& device, const char* feature, int function) {
    return personality(device, {{"action", "external"}, {"feature", feature}, {"function", function}, {"swid", 2}})
               .value("ok", false);
  }

 private:
  hvx::testing::emulator_process& emulator_;
};

}  // namespace hvx::vexo_e2e
