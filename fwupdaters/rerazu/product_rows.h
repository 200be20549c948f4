// The maker's webcams as CameraFwUpdater updates them: one row per product id. The row of
// product id 0 is the fallback of every camera without a row of its own.
#pragma once

#include <cstdint>

namespace hvx::rerazu_updater {

struct product_row {
  std::uint16_t pid;
  const char* name;
  std::int32_t image_type;  // 0 vendor image with signature, old commands; 1 new commands; 2 script image
  bool has_region_info;
  bool has_eeprom;
};

inline constexpr product_row product_rows[] = {
    {0x0000, "generic", 0, false, false},
    // The new command protocol.
    {0x3C4D, "brio lumen", 1, false, false},
    {0x3C4E, "brio lumen s", 1, false, false},
    {0x3C50, "pavo 2", 1, false, false},
    {0x3C51, "pavo 2 pro", 1, false, false},
    {0x3C52, "orsa", 1, false, false},
    {0x3C53, "orsa wide", 1, false, false},
    // Script images.
    {0x3D01, "tarva", 2, false, false},
    {0x3D02, "tarva mini", 2, false, false},
    {0x3D03, "tarva duo", 2, false, false},
    {0x3D04, "tarva room", 2, false, false},
    // The vendor's own image format, with an EEPROM that keeps the brand byte.
    {0x3E01, "kesti", 0, true, true},
    {0x3E02, "kesti hd", 0, true, true},
    {0x3E03, "kesti stream", 0, true, true},
};

}  // namespace hvx::rerazu_updater
