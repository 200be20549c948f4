// Location ids from bus number and port chain.
#include "platform/devices/location.hpp"

namespace hvx::platform {

std::uint32_t make_location_id(int bus, const std::vector<int>& ports) {
  std::uint32_t location = static_cast<std::uint32_t>(bus & 0xff) << 24;
  int shift = 20;
  for (int port : ports) {
    if (shift < 0) break;
    location |= static_cast<std::uint32_t>(port & 0x0f) << shift;
    shift -= 4;
  }
  return location;
}

}  // namespace hvx::platform
