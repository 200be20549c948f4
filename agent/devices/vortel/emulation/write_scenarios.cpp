// cadro-vortel-scenarios FOLDER: writes the emulated Vortel scenario files of the device
// emulator into the folder (tools/device_emulator/scenarios keeps them).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "agent/devices/vortel/emulation/emulated_vortel.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cadro-vortel-scenarios FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const hvx::devices::vortelpp_catalog catalog;
  for (const auto& [name, scenario] : hvx::devices::vortel_emulation::standard_scenarios(catalog)) {
    std::ofstream out(folder / name, std::ios::trunc);
    out << scenario.dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "cadro-vortel-scenarios: cannot write %s\n", (folder / name).c_str());
      return 1;
    }
  }
  return 0;
}
