// The updaters' "vvvv_pppp_serial" target identifier and the small text helpers the adapters
// share (firmware files are read by firmware_file.h).
#pragma once

#include <cstdint>
#include <string>

namespace util {

// Vendor id, product id (up to four hexadecimal digits each) and the USB serial number, joined
// by underscores. Valid when both ids were read; the serial is what follows the second
// underscore up to the first white space, at most 128 characters, or empty. `serial` is
// assigned only on success.
bool parse_device_id(const std::string& id, unsigned short& vid, unsigned short& pid, std::string& serial);

// File paths are UTF-8 on this platform: a copy of the text.
std::string utf8_to_system_utf(const std::string& text);

// The system's text for the current errno, at most 255 characters.
std::string errno_to_string();

}  // namespace util
