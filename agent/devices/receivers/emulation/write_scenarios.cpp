// cadro-receivers-scenarios FOLDER: writes the emulated receivers' scenario file of the device
// emulator into the folder (tools/device_emulator/scenarios keeps it).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "agent/devices/receivers/emulation/emulated_receivers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cadro-receivers-scenarios FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const auto& [name, scenario] : hvx::devices::emulation::receiver_scenarios()) {
    std::ofstream out(folder / name, std::ios::trunc);
    out << scenario.dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "cadro-receivers-scenarios: cannot write %s\n", (folder / name).c_str());
      return 1;
    }
  }
  return 0;
}
