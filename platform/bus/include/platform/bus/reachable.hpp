// Whether a device layer on the bus can list its devices now: its listing is empty both when the
// emulator has none and when there is no connection, and only the second tells nothing of them.
#pragma once

#include <string>

#include "platform/bus/client.hpp"

namespace hvx::platform::bus {

// Empty while the source has its connection; else why not.
inline std::string unreachable_through(const client_source& source) {
  return source.get() ? std::string() : std::string("no connection to the device bus");
}

}  // namespace hvx::platform::bus
