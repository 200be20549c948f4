// A wired headset codec's vendor configuration sector (4096 bytes at flash 0xF000) as the string
// rewrite reads it from the device, rebuilt with a new string (`rewrite_string_sector`). The
// first byte of the input is no part of the sector: it picks the string (1 + byte % 3) and the
// new text's length (byte / 4, up to 63, past the 48 a string holds); the rest is the sector,
// erased flash (0xFF) behind it. A rebuild that is to be written must leave every byte behind
// the old and the new area as it was read, and must read back with the new string: anything
// else ends the run as a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fwupdaters/headset_cable/codec/eeprom_strings.h"
#include "fwupdaters/headset_cable/codec/vendor_config.h"

namespace {

constexpr std::size_t sector_size = 4096;

std::uint32_t config_size(const std::vector<std::uint8_t>& sector) {
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(sector[3] | (sector[4] << 8)), sector_size);
}

// The last string of that type in the area, as the string read finds it.
std::string string_of(const std::vector<std::uint8_t>& sector, int type) {
  std::string found;
  rvc::for_each_area_string(sector.data(), static_cast<std::uint32_t>(sector.size()), type,
                            [&](const std::string& text) { found = text; });
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The rewrite prints a line for every refusal.
  static const bool muted = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)muted;
  const int type = 1 + data[0] % 3;
  std::string text;
  for (int i = 0; i < data[0] / 4; ++i) text.push_back(static_cast<char>('A' + i % 26));
  std::vector<std::uint8_t> sector(data + 1, data + std::min(size, sector_size + 1));
  sector.resize(sector_size, 0xFF);
  const std::vector<std::uint8_t> read = sector;

  rvc::reset_vendor_config_for_testing();
  rvc::CReadVendorConfig_ResetMarks();
  if (rvc::rewrite_string_sector(sector, type, text) != 1) return 0;
  const std::uint32_t kept = std::max(config_size(read), config_size(sector));
  if (!std::equal(read.begin() + kept, read.end(), sector.begin() + kept)) {
    std::fprintf(stderr, "the rewrite changed bytes behind the area (from %u)\n", kept);
    std::abort();
  }
  if (string_of(sector, type) != text) {
    std::fprintf(stderr, "the rewritten area does not read back with its new string\n");
    std::abort();
  }
  return 0;
}
