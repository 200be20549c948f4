// The location id of a USB-attached node, derived the way the original system numbers it:
// the bus number in the top byte, then one nibble per port from the root outwards. USB, HID
// and audio nodes all use this one function so that native ids and container ids agree.
#pragma once

#include <cstdint>
#include <vector>

namespace hvx::platform {

// Ports beyond the sixth do not fit and are left out; port numbers above 15 keep their low nibble.
std::uint32_t make_location_id(int bus, const std::vector<int>& ports);

}  // namespace hvx::platform
