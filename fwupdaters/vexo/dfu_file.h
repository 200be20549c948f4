// The JSON DFU file of the resumable transfer: per firmware entity the payload to send (its
// blocks of hexadecimal data) and the unique identifier its start request carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hvx::vexo_updater {

// The identifier and blocks of the first content item of the entity; false (logged) on any
// fault of the file. Both outputs are appended to.
bool parse_dfu_file(std::uint8_t entity, const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& identifier,
                    std::vector<std::vector<std::uint8_t>>& blocks);

// "[0x|0X]" and an even, non-zero number of hex digits; appended to `bytes`. A bad digit
// empties `bytes`; an empty or odd text leaves it alone. Both give false.
bool parse_hex_string(std::string text, std::vector<std::uint8_t>& bytes);

}  // namespace hvx::vexo_updater
