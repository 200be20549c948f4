// The Zubrik hubs' and docks' identities as ZubrikRealtekUpdater checks them: the maker's vendor
// id, the docks a target may name (the agent's targets "2B9A_0A20_<serial>_<component>"), the
// product ids of the functions behind which each component sits and the ids its image carries.
#pragma once

#include <cstdint>

namespace hvx::zubrik {

inline constexpr std::uint16_t maker_vendor_id = 0x2B9A;
inline constexpr std::uint16_t target_product_ids[] = {0x0A20, 0x0A21};

// The billboard device of the power-delivery controller, and Realtek's own.
inline constexpr std::uint16_t billboard_pd_product_id = 0x5451;
inline constexpr std::uint16_t realtek_vendor_id = 0x0BDA;
inline constexpr std::uint16_t realtek_billboard_product_id = 0x5450;

// The dock's HID functions: the main board's (which also carries the MST chip), the hub
// board's and the audio board's.
inline constexpr std::uint16_t main_board_product_id = 0x5411;
inline constexpr std::uint16_t hub_board_product_id = 0x5412;
inline constexpr std::uint16_t audio_board_product_id = 0x5413;

// The product id each hub image must carry at 0x7F14: the id of its function.
inline constexpr std::uint16_t main_board_image_product_id = main_board_product_id;
inline constexpr std::uint16_t hub_board_image_product_id = hub_board_product_id;
inline constexpr std::uint16_t audio_board_image_product_id = audio_board_product_id;

}  // namespace hvx::zubrik
