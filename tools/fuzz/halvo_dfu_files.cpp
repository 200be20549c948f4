// A DFU file as HalvoDongleUpdater loads it before a download: the suffix, its length and CRC,
// the auxiliary bytes, and the description with the CSR header of the payload. The first byte
// of the input is no part of the file: when it is odd, the target writes the CRC of the rest of
// the file into its last four bytes, so that mutated files pass the check and reach what lies
// behind it (as update_manifest signs its own documents); an even one's file keeps its own CRC.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fuzz_root.h"
#include "fwupdaters/halvo_dongle/hid_dfu/crc32.h"
#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"

namespace {

constexpr std::size_t suffix_size = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) != 0 && bytes.size() >= suffix_size) {
    const std::uint32_t crc = bk::CRC32::update(bk::CRC32::kInitial, bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
  // The loader reads files: the input goes to one of its own.
  static const std::string path = (hvx::fuzz::private_folder() / "input.dfu").string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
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
