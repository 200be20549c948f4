// Which build of the updaters' device layer this is. One source tree gives two static
// libraries: the Vortel build (VortelUpdater) and the dongle build (VexoUpdater and
// HalvoDongleUpdater), which defines HARDWARE_DEVICE_DONGLE_BUILD for itself and its users.
#pragma once

namespace hardware_device {

#ifdef HARDWARE_DEVICE_DONGLE_BUILD
inline constexpr bool dongle_build = true;

// HalvoDongleUpdater's variants of the dongle build: the read loop that ends quietly on a read
// failing while a disconnection is expected, and debug ids in the device-address form.
// Switched on once at the program's start, before any device exists.
void enable_halvo_variants(bool on = true);
bool halvo_variants();
#else
inline constexpr bool dongle_build = false;
#endif

}  // namespace hardware_device
