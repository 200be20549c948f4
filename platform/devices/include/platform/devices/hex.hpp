// Byte strings as lower-case hexadecimal text, the form bytes take on the device bus.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hvx::platform {

std::string to_hex(std::span<const std::uint8_t> bytes);
// Accepts upper or lower case, optional blanks between bytes; nullopt on any other character
// or an odd number of digits.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace hvx::platform
