// Configuration of the chips, projects and AP containers the Tarsk library supports. Rules that
// use these values live with their formats (version checks, packing, the AP element table).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarsk::config {

// First generation: two single chips.
inline constexpr std::uint32_t CHIP_ID_G1_A = 0x02671111;  // versions 1.2, project 1
inline constexpr std::uint32_t CHIP_ID_G1_B = 0x02671222;  // versions 1.3, project 2
// Second generation: a family range with one chip singled out.
inline constexpr std::uint32_t CHIP_ID_G2_BASE = 0x02790000;  // versions 2.1
inline constexpr std::uint32_t CHIP_ID_G2_MAX = 0x02799999;
inline constexpr std::uint32_t CHIP_ID_G2_C = 0x02791111;  // versions 2.2, 2.100, 2.200
// Third generation: a family range.
inline constexpr std::uint32_t CHIP_ID_G3_BASE = 0x02810000;
inline constexpr std::uint32_t CHIP_ID_G3_MAX = 0x02819999;

// The version template of each project id, 1 to 7.
inline constexpr std::array<std::string_view, 7> project_templates = {
    "1.2.x.x.x.x", "1.3.x.x.x.x", "2.1.x.x.x.x", "2.2.x.x.x.x",
    "3.1.x.x.x.x", "2.100.x.x.x.x", "2.200.x.x.x.x"};

// The oldest MCU version the library updates from.
inline constexpr std::array<std::uint8_t, 6> minimum_mcu_version = {1, 3, 0, 0, 0, 0};

// AP containers: the table image's reserved length at the start, the total lengths, and the
// region each module reserves (0: no region in that container).
inline constexpr std::int64_t ap_table_size = 0x1000;
inline constexpr std::int64_t ap_code_size = 0x40000;
inline constexpr std::int64_t ap_parameter_size = 0x45000;
struct ap_region {
  std::int64_t in_ap_code;
  std::int64_t in_ap_parameter;
};
inline constexpr ap_region ap_region_APP = {0x7000, 0};
inline constexpr ap_region ap_region_KWS = {0x9000, 0x1E000};
inline constexpr ap_region ap_region_CVC = {0x9000, 0x1E000};
inline constexpr ap_region ap_region_OPS = {0x1D000, 0};
inline constexpr ap_region ap_region_HRS = {0x9000, 0x8000};

}  // namespace tarsk::config
