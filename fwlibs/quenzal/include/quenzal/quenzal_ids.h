// The maker's identities that the Quenzal library and the emulated Quenzal devices agree on:
// the USB vendor id its dongles are searched by, the dongles' product ids and the GAIA vendor
// id (the maker's Bluetooth company identifier). Values only: no code.
#pragma once

#include <array>
#include <cstdint>

namespace quenzal::ids {

inline constexpr std::uint16_t usb_vendor_id = 0x2B9A;
inline constexpr std::array<std::uint16_t, 7> dongle_product_ids = {0x0A80, 0x0A81, 0x0A82, 0x0A83,
                                                                    0x0A84, 0x0A8A, 0x0A8B};
inline constexpr std::uint16_t gaia_vendor_id = 0x0E3A;

}  // namespace quenzal::ids
