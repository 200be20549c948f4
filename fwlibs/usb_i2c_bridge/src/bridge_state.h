// The bridge library's process-wide state, created at load and all zero; the library is meant
// for one thread and leaves it unguarded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rts_hub.h"

namespace rts::bridge {

// Last error codes of discovery and image handling.
inline constexpr int err_matching_refused = 2;
inline constexpr int err_no_plugin = 3;
inline constexpr int err_no_interface = 4;
inline constexpr int err_no_device = 5;
inline constexpr int err_image_empty = 6;
inline constexpr int err_image_short = 7;
inline constexpr int err_not_rom_code = 12;

struct library_state {
  bool binit = false;
  std::unique_ptr<CRtsHub> g_hub;
  std::string os_version;  // at most 20 characters
  bool bbdriver = false;
  std::uint8_t m_slaveaddr = 0;
  int g_ErrCode = 0;
};

library_state& state();

// Where Init reads the system's product version; a test seam, since no Linux machine has it.
inline constexpr const char* system_version_file = "/System/Library/CoreServices/SystemVersion.plist";
void set_system_version_file(const std::string& path);
std::string system_version_path();
// "ProductVersion" of a property-list text, empty when absent.
std::string product_version_of(const std::string& plist);

}  // namespace rts::bridge
