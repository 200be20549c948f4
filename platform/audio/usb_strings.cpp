// The USB device strings of a sound card; see usb_strings.hpp.
#include "platform/audio/usb_strings.hpp"

#include <fstream>
#include <system_error>

namespace hvx::platform::audio {
namespace {

// A missing or unreadable file gives an empty string, so a device without a serial still has its
// other strings.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<usb_strings> usb_strings_above(const std::filesystem::path& folder) {
  std::error_code ec;
  // Climbs from the card's folder, so the nearest idVendor wins and the hub above is not reached.
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_regular_file(p / "idVendor", ec))
      return usb_strings{first_line(p / "manufacturer"), first_line(p / "product"), first_line(p / "serial")};
    // The root folder is its own parent.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace hvx::platform::audio
