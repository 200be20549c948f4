// What the deployment decides about the Vortel products: vendor and product ids, model ids and
// the four names of every product. Everything else of a catalog row is fixed by the family.
// The values keep the relations the catalog's lookups depend on (docs/vortel-family.md).
#pragma once

#include <cstdint>

namespace hvx::devices::vortelpp_products {

// The maker's USB vendor id, its Bluetooth company id, the second vendor id of one Bluetooth
// family and the vendor id of the dock's power-delivery chip.
inline constexpr std::uint16_t maker_vid = 0x2B9A;
inline constexpr std::uint16_t bt_company_id = 0x0E3A;
inline constexpr std::uint16_t second_vid = 0x1F5C;
inline constexpr std::uint16_t pd_chip_vid = 0x1D6B;

struct names {
  const char* key;
  const char* model;
  const char* firmware;
  const char* family;
};

// One product: its names, its product ids (up to three) and its model ids (one per product id
// where the product has several).
struct product {
  names text;
  std::uint16_t pid[3];
  std::uint8_t model[3];
};

// USB list.
inline constexpr product morvick{{"Morvick", "Vortel Morvick", "Vortel Morvick", "Morvick"}, {0x0A01}, {0x10}};
inline constexpr product pemmick{{"Pemmick", "Vortel Pemmick", "Vortel Pemmick", "Pemmick"}, {0x0A02}, {0x11}};
inline constexpr product varsk{{"Varsk", "Vortel Varsk", "Vortel Varsk", "Varsk"}, {0x0A03}, {0x12}};
inline constexpr product dulmire{{"Dulmire", "Vortel Dulmire", "Vortel Dulmire", "Dulmire"}, {0x0A04, 0x0A05}, {0x13}};
inline constexpr product gannick{{"Gannick", "Vortel Gannick", "Vortel Gannick", "Gannick"}, {0x0A06}, {0x14}};
inline constexpr product hollin{{"Hollin", "Vortel Hollin", "Vortel Hollin", "Hollin"}, {0x0A10}, {0x20, 0x21}};
inline constexpr product fennow{{"Fennow", "Vortel Fennow Pro", "Vortel Fennow", "Fennow"}, {0x0A11}, {0x22}};
inline constexpr product gorrick{{"Gorrick", "Vortel Fennow Pro", "Vortel Gorrick", "Gorrick"}, {0x0A12}, {0x23}};
inline constexpr product zubrik{{"Zubrik", "Vortel Zubrik Dock", "Vortel Zubrik Dock", "Zubrik"}, {0x0A20}, {0x30}};
inline constexpr product zubrik_teams{{"ZubrikTeams", "Vortel Zubrik Dock", "Vortel Zubrik Dock", "ZubrikTeams"},
                                      {0x0A21},
                                      {0x30}};
// The dock's hub chips: their key names are their part numbers, their other names empty.
inline constexpr product mhub_chip{{"MHUB5411S", "", "", ""}, {0x5411}, {0}};
inline constexpr product hhub_chip{{"HHUB5411S", "", "", ""}, {0x5412}, {0}};
inline constexpr product ahub_chip{{"AHUB5411S", "", "", ""}, {0x5413}, {0}};
// The power-delivery chip: under the chip maker's ids, then under the maker's.
inline constexpr product pd_chip{{"PD5450M", "", "", ""}, {0x5450, 0x5451}, {0}};
// The board identifiers of the dock's three hubs (the hub's part number and the dock's board).
inline constexpr const char* main_hub_board = "RTS5411S_ZBK_MB";
inline constexpr const char* audio_hub_board = "RTS5411S_ZBK_AUDB";
inline constexpr const char* hub_board = "RTS5411S_ZBK_HUB";

// Bluetooth list.
inline constexpr product trevvan{{"Trevvan", "Vortel Trevvan", "Vortel Trevvan", "Trevvan"}, {0x0B01}, {0x40}};
inline constexpr product trevvan_plus{{"TrevvanPlus", "Vortel Trevvan Plus", "Vortel Trevvan Plus", "TrevvanPlus"},
                                      {0x0B01},
                                      {0x41}};
inline constexpr product quillo{{"Quillo", "Vortel Quillo", "Vortel Quillo", "Quillo"}, {0x0B02}, {0x42}};
inline constexpr product tovalk{{"Tovalk", "Vortel Tovalk Buds", "Vortel Tovalk Buds", "Tovalk"}, {0x0B03}, {0x43}};
// The names Tovalk's receiver edition shows.
inline constexpr names tovalk_receiver{"Tovalk", "Vortel Tovalk Buds RE", "Vortel Tovalk Buds", "TovalkRE"};
inline constexpr product tarsk{{"Tarsk", "Vortel Tarsk", "Vortel Tarsk", "Tarsk"}, {0x0B04}, {0x44}};
inline constexpr product kestin{{"Kestin", "Vortel Kestin", "Vortel Kestin", "Kestin"}, {0x0B05}, {0x45}};
inline constexpr product lorvel{{"Lorvel", "Vortel Lorvel", "Vortel Lorvel", "Lorvel"}, {0x0B06}, {0x46}};
inline constexpr product pashen{{"Pashen", "Vortel Pashen", "Vortel Pashen", "Pashen"}, {0x0B07}, {0x47}};
inline constexpr product sovrak{{"Sovrak", "Vortel Sovrak", "Vortel Sovrak", "Sovrak"}, {0x0B08}, {0x48}};
inline constexpr product tamsin{{"Tamsin", "Vortel Tamsin", "Vortel Tamsin", "Tamsin"},
                                {0x0B09, 0x0B0A, 0x0B0B},
                                {0x49, 0x4A, 0x4B}};
inline constexpr product ulver{{"Ulver", "Vortel Ulver", "Vortel Ulver", "Ulver"}, {0x0B0C}, {0x4C}};
inline constexpr product vessick{{"Vessick", "Vortel Ulver", "Vortel Vessick", "Ulver"}, {0x0B0D, 0x0B0E}, {0x4D, 0x4E}};
inline constexpr product quenzal{{"Quenzal", "Vortel Quenzal", "Vortel Quenzal", "Quenzal"}, {0x0B10}, {0x50}};
inline constexpr product wendrel{{"Wendrel", "Vortel Wendrel", "Vortel Wendrel", "Wendrel"}, {0x0B11}, {0x51}};
inline constexpr product yarrick{{"Yarrick", "Vortel Yarrick", "Vortel Yarrick", "Yarrick"}, {0x0B20}, {0x52}};
inline constexpr product zennet{{"Zennet", "Vortel Zennet", "Vortel Zennet", "Zennet"}, {0x0B21}, {0x53}};
inline constexpr product abrell{{"Abrell", "Vortel Zennet", "Vortel Abrell", "Abrell"}, {0x0B22}, {0x54}};
inline constexpr product calvrin{{"Calvrin", "Vortel Calvrin", "Vortel Calvrin", "Calvrin"}, {0x0B23}, {0x55}};
inline constexpr product dorsk{{"Dorsk", "Vortel Dorsk", "Vortel Dorsk", "Dorsk"}, {0x0B24}, {0x56}};
inline constexpr product elvint{{"Elvint", "Vortel Dorsk", "Vortel Elvint", "Elvint"}, {0x0B25}, {0x57}};

// Secondary list.
inline constexpr const char* secondary_earbud_name = "Secondary earbud";

}  // namespace hvx::devices::vortelpp_products
