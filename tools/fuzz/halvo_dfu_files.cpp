// A DFU file as HalvoDongleUpdater loads it before a download: the suffix, its length and CRC,
// the auxiliary bytes, and the description with the CSR header of the payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fakes/fuzz_root.h"
#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The loader reads files: the input goes to one of its own.
  static const std::string path = (hvx::fuzz::private_folder() / "input.dfu").string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  for (bool suffixOnly : {false, true}) {
    bk::DfuFirmware firmware;
    if (!firmware.load(path.c_str(), suffixOnly)) continue;
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink) {
      firmware.printDescription(sink, "fuzz", 4, 16);
      std::fclose(sink);
    }
  }
  return 0;
}
