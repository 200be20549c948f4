// The update and version-read drivers behind the two exported functions, and the firmware file
// loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenzal {

// Fills `image` from the file; false after a line on standard error.
bool load_firmware_file(const char* path, std::vector<std::uint8_t>& image);
int otau_update(const std::string& address, const std::vector<std::uint8_t>& image);
int otau_read_version(const std::string& address);

}  // namespace quenzal
