// The maker's webcams as CameraFwUpdater updates them: one row per product id (the ids of the
// webcam family's catalog). The row of product id 0 is the fallback of every camera without a
// row of its own.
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
    {0x0130, "heron", 1, false, false},
    {0x0131, "heron b", 1, false, false},
    {0x0190, "nimbus", 1, false, false},
    {0x0191, "nimbus pro", 1, false, false},
    {0x01A0, "orca", 1, false, false},
    {0x01A1, "orca 4k", 1, false, false},
    // Script images.
    {0x0170, "lark", 2, false, false},
    {0x0171, "lark b", 2, false, false},
    {0x0172, "lark pro", 2, false, false},
    {0x0173, "lark pro b", 2, false, false},
    // The vendor's own image format, with an EEPROM that keeps the brand byte.
    {0x0101, "aurel", 0, true, true},
    {0x0102, "brisa", 0, true, true},
    {0x0103, "brisa b", 0, true, true},
};

}  // namespace hvx::rerazu_updater
