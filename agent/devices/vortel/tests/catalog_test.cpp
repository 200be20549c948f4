// The Vortel catalog against its product tables: every row's fixed values, the relations the
// configured ids and names must keep, and the lookups of detection, identification and firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "agent/devices/vortel/vortelpp_catalog.h"

namespace hvx::devices {
namespace {

using hardware_device::Component;
using hardware_device::FirmwareVersion;
using flags = std::set<std::string>;

// The capability flags by name, as the catalog's capability list names them.
const std::map<std::string, bool vortelpp_nameplate::*>& flag_members() {
  // Maps a printable name to a pointer to member, so one loop can read any flag of any row and a
  // failure prints names instead of positions. A flag left out of this map goes unnoticed by
  // set_flags. color_code is such a flag, and the tests below check it separately.
  static const std::map<std::string, bool vortelpp_nameplate::*> members = {
      {"button_customization", &vortelpp_nameplate::button_customization},
      {"button_config", &vortelpp_nameplate::button_config},
      {"connection_history", &vortelpp_nameplate::connection_history},
      {"device_rename", &vortelpp_nameplate::device_rename},
      {"in_ear_detection", &vortelpp_nameplate::in_ear_detection},
      {"meeting_alert", &vortelpp_nameplate::meeting_alert},
      {"rotate_to_mute", &vortelpp_nameplate::rotate_to_mute},
      {"sleep_timer", &vortelpp_nameplate::sleep_timer},
      {"deep_sleep_timer", &vortelpp_nameplate::deep_sleep_timer},
      {"long_sleep", &vortelpp_nameplate::long_sleep},
      {"unreliable_arrival", &vortelpp_nameplate::unreliable_arrival},
      {"unreliable_bt_enumeration", &vortelpp_nameplate::unreliable_bt_enumeration},
      {"voice_prompt_language", &vortelpp_nameplate::voice_prompt_language},
      {"two_state_voice_prompt", &vortelpp_nameplate::two_state_voice_prompt},
      {"three_state_voice_prompt", &vortelpp_nameplate::three_state_voice_prompt},
      {"busy_light", &vortelpp_nameplate::busy_light},
      {"sidetone", &vortelpp_nameplate::sidetone},
      {"mic_level", &vortelpp_nameplate::mic_level},
      {"sbc_bitpool", &vortelpp_nameplate::sbc_bitpool},
      {"read_rfcomm_channel", &vortelpp_nameplate::read_rfcomm_channel},
      {"two_state_anc", &vortelpp_nameplate::two_state_anc},
      {"three_state_anc", &vortelpp_nameplate::three_state_anc},
      {"four_state_anc", &vortelpp_nameplate::four_state_anc},
      {"five_state_anc", &vortelpp_nameplate::five_state_anc},
      {"auto_pause", &vortelpp_nameplate::auto_pause},
      {"auto_mute", &vortelpp_nameplate::auto_mute},
      {"auto_answer", &vortelpp_nameplate::auto_answer},
      {"anti_startle", &vortelpp_nameplate::anti_startle},
      {"noise_exposure", &vortelpp_nameplate::noise_exposure},
      {"noise_reduction", &vortelpp_nameplate::noise_reduction},
      {"noise_reduction_level", &vortelpp_nameplate::noise_reduction_level},
      {"anc_button_customization", &vortelpp_nameplate::anc_button_customization},
      {"anc_long_press", &vortelpp_nameplate::anc_long_press},
      {"dongle_connection_priority", &vortelpp_nameplate::dongle_connection_priority},
      {"touch_sensor", &vortelpp_nameplate::touch_sensor},
      {"personalized_eq", &vortelpp_nameplate::personalized_eq},
      {"battery_status", &vortelpp_nameplate::battery_status},
      {"silent_fw_transfer", &vortelpp_nameplate::silent_fw_transfer},
      {"silent_fw_install", &vortelpp_nameplate::silent_fw_install},
      {"battery_saver", &vortelpp_nameplate::battery_saver},
      {"mic_eq", &vortelpp_nameplate::mic_eq},
      {"immersive_call", &vortelpp_nameplate::immersive_call},
      {"transparency_impact", &vortelpp_nameplate::transparency_impact},
      {"wind_detection", &vortelpp_nameplate::wind_detection},
  };
  return members;
}

// Collects the names of the flags that are true. Comparing the result with a full expected set
// catches both a lost flag and one that was switched on by mistake.
flags set_flags(const vortelpp_nameplate& row) {
  flags out;
  for (const auto& [name, member] : flag_members()) {
    if (row.*member) out.insert(name);
  }
  return out;
}

// The base set is taken by value, so the shared constants below stay unchanged. Adding a name that
// is already there has no effect.
flags with(flags base, std::initializer_list<const char*> more) {
  for (const char* m : more) base.insert(m);
  return base;
}
// Erasing a name that the base lacks does nothing and raises no error, so a misspelt name here
// would show up only as a mismatch in the row check.
flags without(flags base, std::initializer_list<const char*> less) {
  for (const char* m : less) base.erase(m);
  return base;
}

// The three plain wired sets share a prompt, sidetone and microphone core: this one adds
// rotate_to_mute, wired_b is the bare core and wired_c adds anti_startle.
const flags wired_a{"rotate_to_mute", "two_state_voice_prompt", "sidetone", "mic_level"};
const flags wired_b{"two_state_voice_prompt", "sidetone", "mic_level"};
const flags wired_c{"two_state_voice_prompt", "sidetone", "mic_level", "anti_startle"};
const flags wired_pro{"button_customization", "rotate_to_mute", "deep_sleep_timer", "voice_prompt_language",
                      "three_state_voice_prompt", "sidetone", "mic_level", "five_state_anc", "anti_startle",
                      "noise_exposure", "anc_button_customization", "anc_long_press", "silent_fw_transfer",
                      "silent_fw_install", "mic_eq", "immersive_call"};
const flags dock{"device_rename", "meeting_alert", "mic_level"};
const flags bt_a{"button_customization", "connection_history", "device_rename", "rotate_to_mute", "sleep_timer",
                 "unreliable_arrival", "voice_prompt_language", "two_state_voice_prompt", "sidetone", "mic_level",
                 "sbc_bitpool", "two_state_anc", "battery_status"};
const flags buds{"button_customization", "connection_history", "device_rename", "in_ear_detection", "sleep_timer",
                 "two_state_voice_prompt", "read_rfcomm_channel", "dongle_connection_priority", "battery_status"};
// Tarsk and its relatives use this set as it stands or, through bt_b2 in bluetooth_cases, without
// read_rfcomm_channel.
const flags bt_b{"connection_history", "device_rename", "rotate_to_mute", "sleep_timer", "voice_prompt_language",
                 "two_state_voice_prompt", "sidetone", "mic_level", "read_rfcomm_channel", "battery_status"};
const flags bt_c{"connection_history", "device_rename", "rotate_to_mute", "sleep_timer", "unreliable_bt_enumeration",
                 "voice_prompt_language", "three_state_voice_prompt", "sidetone", "mic_level", "read_rfcomm_channel",
                 "four_state_anc", "auto_pause", "auto_mute", "auto_answer", "anti_startle", "noise_exposure",
                 "noise_reduction_level", "anc_button_customization", "touch_sensor", "personalized_eq",
                 "battery_status"};
// Carries mic_eq and button_customization where bt_pro2 has button_config, the sleep additions,
// transparency_impact and wind_detection. silent_fw_install is in neither set, because it depends
// on whether a row has ids.
const flags bt_pro{"button_customization", "connection_history", "device_rename", "rotate_to_mute", "sleep_timer",
                   "voice_prompt_language", "three_state_voice_prompt", "sidetone", "mic_level", "read_rfcomm_channel",
                   "five_state_anc", "anti_startle", "noise_exposure", "anc_button_customization", "anc_long_press",
                   "battery_status", "silent_fw_transfer", "battery_saver", "mic_eq"};
const flags bt_pro2{"button_config", "connection_history", "device_rename", "sleep_timer", "deep_sleep_timer",
                    "long_sleep", "voice_prompt_language", "three_state_voice_prompt", "sidetone", "mic_level",
                    "read_rfcomm_channel", "five_state_anc", "anti_startle", "noise_exposure",
                    "anc_button_customization", "anc_long_press", "battery_status", "silent_fw_transfer",
                    "battery_saver", "transparency_impact", "wind_detection"};

// Languages are compared as vectors, so their order counts: "en" comes first in this list but last
// in the next.
const std::vector<std::string> six{"en", "de", "es", "fr", "it", "pt"};
const std::vector<std::string> four{"de", "es", "fr", "en"};

// One row as the product tables give it. ids: 'V' the maker's USB vendor, 'B' its Bluetooth
// company id, 'S' the second vendor, 'R' the chip maker, '0' none, 'F' the catch-all; range:
// 'o' older than the split, 'n' from the split, '-' every version.
struct row_case {
  // Compared with the row's codename, not with the name shown to users;
  // names_follow_the_products_they_show covers where those two differ.
  const char* product;
  // The values used below are 7 for a wired headset, 8 for its bootloader, 9 for a Bluetooth
  // headset, 10 for Tovalk, 12 for a dock and 21 for a hub chip.
  int kind;
  char ids;
  // Expected packet_tag; 0 on bootloader and hub chip rows.
  int tag;
  int method;
  int market;
  int eq;
  std::vector<std::string> languages;
  std::vector<int> channels;
  // Order matters here too, since the row's components are flattened to the same text form and
  // compared as a vector.
  std::vector<std::string> components;  // "key/updater"
  flags set;
  // The last two members have defaults, so the aggregate initialisers below can stop after the
  // flags for a row that covers every version and is not a receiver edition.
  char range = '-';
  bool receiver = false;
};

// Shared by the headset row and the bootloader row of a wired product, so either state of the
// headset leads to the same updater.
const std::vector<std::string> wired_components{"headset/HeadsetCableUpdater"};
const std::vector<std::string> dock_components{"pd/ZubrikRealtekUpdater",  "mHub/ZubrikRealtekUpdater",
                                               "aHub/ZubrikRealtekUpdater", "hHub/ZubrikRealtekUpdater",
                                               "mst/ZubrikRealtekUpdater", "brindleSoftFirmware/VexoUpdater",
                                               "brindleMainFirmware/VexoUpdater", "hub/VortelUpdater"};

// Builds the expected USB rows in catalog order. The row check pairs the two lists by index, so a
// new catalog row needs its case at the same position, and the fixed indexes in later tests must
// move with it.
std::vector<row_case> usb_cases() {
  std::vector<row_case> rows;
  auto wired = [&](const char* name, int market, const flags& f) {
    // A wired product takes two neighbouring rows: the headset, then its bootloader with no packet
    // tag and no capabilities. Six such calls fill indexes 0 to 11, with headsets on the even
    // ones.
    rows.push_back({name, 7, 'V', 0x22F1, 7, market, 0, {}, {}, wired_components, f});
    rows.push_back({name, 8, 'V', 0, 7, market, 0, {}, {}, wired_components, {}});
  };
  wired("Morvick", 1, wired_a);
  wired("Pemmick", 1, wired_b);
  wired("Varsk", 2, wired_a);
  // Dulmire is listed twice because it has two product ids, at indexes 6 and 8; the cases look
  // alike since product ids are not part of them.
  wired("Dulmire", 1, wired_c);
  wired("Dulmire", 1, wired_c);
  wired("Gannick", 1, wired_c);
  // Hollin appears twice as well, but for two model ids under one product id. These four rows take
  // indexes 12 to 15 and have no bootloader rows.
  for (auto [name, market] : {std::pair{"Hollin", 1}, {"Hollin", 1}, {"Fennow", 2}, {"Gorrick", 2}}) {
    rows.push_back({name, 7, 'V', 0x5023, 3, market, 5, four, {}, {"headset/VortelUpdater"}, wired_pro});
  }
  rows.push_back({"Zubrik", 12, 'V', 0x0111, 3, 1, 3, {}, {}, dock_components, dock});
  // Differs from the Zubrik case above by the missing meeting_alert; the row test also requires
  // both docks to share model id and shown names.
  rows.push_back({"ZubrikTeams", 12, 'V', 0x0111, 3, 1, 3, {}, {}, dock_components, without(dock, {"meeting_alert"})});
  // The hub chips end the list at indexes 18 to 20 in the order mHub, hHub, aHub, while the dock
  // lists its components as mHub, aHub, hHub. Code that matches the two must cross the last pair.
  rows.push_back({"MHUB5411S", 21, 'V', 0, 12, 0, 0, {}, {}, {"mHub/ZubrikRealtekUpdater"}, {}});
  rows.push_back({"HHUB5411S", 21, 'V', 0, 12, 0, 0, {}, {}, {"hHub/ZubrikRealtekUpdater"}, {}});
  rows.push_back({"AHUB5411S", 21, 'V', 0, 12, 0, 0, {}, {}, {"aHub/ZubrikRealtekUpdater"}, {}});
  return rows;
}

// Builds the 66 expected Bluetooth rows in catalog order. The groups take these indexes: Trevvan,
// TrevvanPlus and Quillo 0 to 11, Tovalk 12 to 17, the Tarsk family 18 to 44, Quenzal and Wendrel
// 45 to 52, the pro models 53 to 64, the catch-all 65.
std::vector<row_case> bluetooth_cases() {
  std::vector<row_case> rows;
  const std::vector<std::string> ota_vortel{"headsetOta/VortelUpdater"};
  for (auto [name, market] : {std::pair{"Trevvan", 1}, {"TrevvanPlus", 1}, {"Quillo", 2}}) {
    // Every product here has four rows: one per vendor, then two without ids. The two id-less rows
    // look the same apart from the receiver flag set after the loop.
    for (char ids : {'V', 'S', '0', '0'}) {
      rows.push_back({name, 9, ids, 0x13A0, 4, market, 2, six, {1}, ota_vortel, bt_a});
    }
    // Has to follow the inner loop, when back() is the second id-less row. For Trevvan that marks
    // index 3 and leaves index 2 as the plain row.
    rows.back().receiver = true;
  }
  for (char range : {'o', 'n'}) {
    // The firmware split changes one capability: versions before it have three ANC states,
    // versions from it on have four.
    const flags f = with(buds, {range == 'o' ? "three_state_anc" : "four_state_anc"});
    // Per version range there is a row with ids, a plain row without ids and a receiver edition.
    // The receiver editions therefore land on indexes 14 and 17.
    for (int i = 0; i < 3; ++i) {
      rows.push_back({"Tovalk", 10, i == 0 ? 'V' : '0', 0x13A0, 5, 1, 4, {}, {20, 21}, {"headsetOta/QuenzalUpdater"},
                      f, range, i == 2});
    }
  }
  auto tarsk = [&](const char* name, int market, const std::string& ids, const flags& f) {
    // One row is added per letter, so "VB0VB0VB0" for Tamsin gives nine rows, three for each of
    // its product ids, at indexes 30 to 38.
    for (char id : ids) {
      rows.push_back({name, 9, id, 0x13A0, 1, market, 2, six, {6}, {"headsetOta/TarskUpdater"}, f});
    }
  };
  const flags bt_b2 = without(bt_b, {"read_rfcomm_channel"});
  tarsk("Tarsk", 2, "V0", bt_b);
  tarsk("Kestin", 2, "V0", bt_b);
  tarsk("Lorvel", 2, "V0", bt_b);
  tarsk("Pashen", 2, "VB0", bt_b2);
  tarsk("Sovrak", 2, "VB0", bt_b2);
  tarsk("Tamsin", 1, "VB0VB0VB0", bt_b2);
  tarsk("Ulver", 1, "V0", bt_b);
  tarsk("Vessick", 1, "B0B0", bt_b2);
  // Each product has its older and newer range first with ids and then without. Index 45 is thus
  // Quenzal with ids before the split and 46 the same after it, where anc_long_press joins the
  // set.
  for (auto [name, market] : {std::pair{"Quenzal", 1}, {"Wendrel", 2}}) {
    for (auto [ids, range] : {std::pair{'B', 'o'}, {'B', 'n'}, {'0', 'o'}, {'0', 'n'}}) {
      rows.push_back({name, 9, ids, 0x13A0, 11, market, 2, {}, {1, 15},
                      {"headsetOta/QuenzalUpdater", "pemrik/VortelUpdater"},
                      range == 'n' ? with(bt_c, {"anc_long_press"}) : bt_c, range});
    }
  }
  for (auto [name, market, pro2] : {std::tuple{"Yarrick", 1, false}, {"Zennet", 2, false}, {"Abrell", 2, false},
                                    {"Calvrin", 1, true}, {"Dorsk", 2, true}, {"Elvint", 2, true}}) {
    const flags f = pro2 ? bt_pro2 : bt_pro;
    // The row with ids gains silent_fw_install and its id-less partner does not. with() returns a
    // new set, so f is still the plain one for the next row.
    rows.push_back({name, 9, 'B', 0x13A0, 3, market, 5, four, {8, 15}, ota_vortel, with(f, {"silent_fw_install"})});
    rows.push_back({name, 9, '0', 0x13A0, 3, market, 5, four, {8, 15}, ota_vortel, f});
  }
  // The catch-all has ids 0xFFFF, no method and no components. The missing method and components
  // keep it out of firmware_products, and the empty product name is expected as its codename.
  rows.push_back({"", 9, 'F', 0x13A0, 0, 0, 0, {}, {}, {}, {"read_rfcomm_channel"}});
  return rows;
}

// Flattens components to key and updater, the part that suits a short table; image kinds, method,
// flags and weight are checked in tests of their own.
std::vector<std::string> component_texts(const vortelpp_nameplate& row) {
  std::vector<std::string> out;
  for (const auto& c : row.firmware_components) out.push_back(c.key + "/" + c.updater);
  return out;
}

class catalog_rows : public ::testing::Test {
 protected:
  // The vendor id of each id letter, learnt from its first row and then held to it.
  void check_ids(const vortelpp_nameplate& row, char ids, const std::string& where) {
    // A row without ids must have both at zero; a single leftover id would fail here.
    if (ids == '0') {
      EXPECT_EQ(row.vendor_id, 0) << where;
      EXPECT_EQ(row.product_id, 0) << where;
      return;
    }
    if (ids == 'F') {
      EXPECT_EQ(row.vendor_id, 0xFFFF) << where;
      EXPECT_EQ(row.product_id, 0xFFFF) << where;
      return;
    }
    // The letters that remain name a real vendor, so the product id has to be a real one too.
    EXPECT_NE(row.product_id, 0) << where;
    // emplace inserts only when the letter is new and otherwise returns the stored entry. The
    // first row of a letter is therefore compared with itself and passes, and later rows must
    // match it. Seeding the map beforehand makes the first row count as well.
    auto [it, fresh] = vendors.emplace(ids, row.vendor_id);
    EXPECT_EQ(it->second, row.vendor_id) << where << " vendor " << ids;
  }
  // Compares one catalog row with its case. Expectations do not stop the test, so one run reports
  // every differing field, with the position text telling which row it was.
  void check(const vortelpp_nameplate& row, const row_case& c, const std::string& where) {
    EXPECT_EQ(row.codename, c.product) << where;
    EXPECT_EQ(row.kind, c.kind) << where;
    check_ids(row, c.ids, where);
    EXPECT_EQ(row.packet_tag, c.tag) << where;
    EXPECT_EQ(row.update_mode, static_cast<std::uint32_t>(c.method)) << where;
    EXPECT_EQ(row.market_type, static_cast<std::uint32_t>(c.market)) << where;
    EXPECT_EQ(row.eq_kind, static_cast<std::uint32_t>(c.eq)) << where;
    EXPECT_EQ(row.prompt_languages, c.languages) << where;
    // The channels are copied into a vector of int so that both sides of the comparison have the
    // same type.
    EXPECT_EQ(std::vector<int>(row.rfcomm_channels.begin(), row.rfcomm_channels.end()), c.channels) << where;
    EXPECT_EQ(component_texts(row), c.components) << where;
    EXPECT_EQ(set_flags(row), c.set) << where;
    EXPECT_EQ(row.receiver_edition, c.receiver) << where;
    // In bounds, bit 1 makes the upper end inclusive and bit 2 the lower end, as the test of
    // contains below shows. So 3 includes both ends and 2 leaves out the upper one.
    const auto& range = row.firmware_versions;
    switch (c.range) {
      case '-':
        EXPECT_EQ(range.bounds, 3) << where;
        EXPECT_TRUE(range.min.is_equal(FirmwareVersion(), true)) << where;
        EXPECT_TRUE(range.max.is_equal(FirmwareVersion::unknown(), true)) << where;
        break;
      case 'o':
        // Here the upper end is the split version itself, which bounds 2 excludes; the newer row
        // includes it as its lower end. A version equal to the split therefore matches exactly one
        // of the two. The split value is tested through identify.
        EXPECT_EQ(range.bounds, 2) << where;
        EXPECT_TRUE(range.min.is_equal(FirmwareVersion(), true)) << where;
        break;
      case 'n':
        EXPECT_EQ(range.bounds, 3) << where;
        EXPECT_TRUE(range.max.is_equal(FirmwareVersion::unknown(), true)) << where;
        break;
    }
  }
  // GoogleTest creates a new fixture object for each test, so every test starts with its own
  // catalog and an empty vendor map.
  vortelpp_catalog catalog;
  std::map<char, std::uint16_t> vendors;
};

TEST_F(catalog_rows, the_five_lists_hold_21_2_66_1_and_1_rows) {
  // The counts also guard the fixed indexes used throughout these tests: a row added or removed
  // shows up here first.
  EXPECT_EQ(catalog.usb_rows().size(), 21u);
  EXPECT_EQ(catalog.auxiliary_rows().size(), 2u);
  EXPECT_EQ(catalog.bluetooth_rows().size(), 66u);
  EXPECT_EQ(catalog.secondary_rows().size(), 1u);
  EXPECT_EQ(catalog.aux_components().size(), 1u);
}

TEST_F(catalog_rows, every_usb_row_carries_its_kind_tag_method_market_eq_components_and_capabilities) {
  const auto cases = usb_cases();
  // Must be an ASSERT: the loop below indexes the catalog up to the number of cases and would read
  // past the end of a shorter list. The text passed on counts rows from 1, the tests index them
  // from 0.
  ASSERT_EQ(cases.size(), catalog.usb_rows().size());
  for (std::size_t i = 0; i < cases.size(); ++i) check(catalog.usb_rows()[i], cases[i], "usb row " + std::to_string(i + 1));
  // The headset rows of one wired product share their ids with its bootloader row.
  const auto& usb = catalog.usb_rows();
  for (std::size_t i = 0; i < 12; i += 2) {
    // Even indexes are headsets and the odd one after each is its bootloader. The shared ids mean
    // that ids alone cannot tell the two apart; model id 0 on the bootloader row and the HID usage
    // do.
    EXPECT_EQ(usb[i].vendor_id, usb[i + 1].vendor_id);
    EXPECT_EQ(usb[i].product_id, usb[i + 1].product_id);
    EXPECT_NE(usb[i].model_id, 0);
    EXPECT_EQ(usb[i + 1].model_id, 0);
  }
  EXPECT_NE(usb[6].product_id, usb[8].product_id);  // Dulmire's two product ids
  EXPECT_EQ(usb[12].product_id, usb[13].product_id);
  EXPECT_NE(usb[12].model_id, usb[13].model_id);  // Hollin's two model ids
  // Fennow and Gorrick keep separate codenames under one shown name.
  EXPECT_EQ(usb[14].display_name, usb[15].display_name);
  for (int i : {12, 13, 14, 15}) EXPECT_EQ(usb[i].max_report_length, 64);
  for (int i : {0, 16, 18}) EXPECT_EQ(usb[i].max_report_length, 62);
  for (int i : {16, 17}) {
    EXPECT_EQ(usb[i].build_type_rule, 1u);
    EXPECT_EQ(usb[i].fw_setting, 7u);
    EXPECT_TRUE(usb[i].color_code);
  }
  EXPECT_EQ(usb[16].model_id, usb[17].model_id);
  EXPECT_EQ(usb[16].display_name, usb[17].display_name);
  EXPECT_EQ(usb[16].firmware_name, usb[17].firmware_name);
  for (int i : {18, 19, 20}) {
    // A hub chip row has no version, model or name of its own: the version comes from the parent
    // device and visibility 1 sets it apart from the products, which have 2.
    EXPECT_TRUE(usb[i].version_from_parent);
    EXPECT_EQ(usb[i].visibility, 1);
    EXPECT_EQ(usb[i].model_id, 0);
    EXPECT_EQ(usb[i].display_name, "");
    // The dock lists the same chips with method 0, as the table in the next test shows; reached
    // through their own rows they use method 1.
    EXPECT_EQ(usb[i].firmware_components.at(0).method, 1u);
  }
  for (int i = 0; i < 18; ++i) EXPECT_EQ(usb[i].visibility, 2) << i;
}

TEST_F(catalog_rows, the_dock_components_carry_their_image_kinds_and_trailing_values) {
  struct expected {
    const char* key;
    std::vector<std::string> kinds_tail;  // the image kinds after the board id (all of them for pd and mst)
    std::uint32_t method, flags;
    std::int64_t weight;
    bool next;
  };
  const std::vector<expected> table = {
      {"pd", {"RTS5450M", "PD"}, 0, 1, 15, false},      {"mHub", {"MHUB"}, 0, 1, 15, false},
      {"aHub", {"AHUB"}, 0, 1, 15, false},              {"hHub", {"HHUB"}, 0, 1, 10, false},
      {"mst", {"RTD2142", "MST"}, 0, 1, 200, false},    {"brindleSoftFirmware", {"MPR"}, 0, 0, 30, true},
      {"brindleMainFirmware", {"MPR"}, 0, 0, 15, false}, {"hub", {"zubrik"}, 2, 0, 120, false},
  };
  // Index 16 is Zubrik, the first dock row.
  const auto& components = catalog.usb_rows()[16].firmware_components;
  // Stops the test on a size mismatch, because the loop indexes components by the table's length.
  ASSERT_EQ(components.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& c = components[i];
    const auto& e = table[i];
    EXPECT_EQ(c.key, e.key);
    // Has to hold before the comparison below, which walks as many image kinds as the expected
    // tail has and would run off a shorter vector.
    ASSERT_GE(c.image_kinds.size(), e.kinds_tail.size()) << e.key;
    // Comparing from the back lines up the ends, so a leading board id needs no entry in the
    // table. For "pd" the last kind must be PD and the one before it RTS5450M; for "mHub" just the
    // last one is compared.
    EXPECT_TRUE(std::equal(e.kinds_tail.rbegin(), e.kinds_tail.rend(), c.image_kinds.rbegin())) << e.key;
    EXPECT_EQ(c.method, e.method) << e.key;
    EXPECT_EQ(c.flags, e.flags) << e.key;
    EXPECT_EQ(c.weight, e.weight) << e.key;
    // True for brindleSoftFirmware alone, which stands directly before brindleMainFirmware.
    // Reordering the components would change which one follows it.
    EXPECT_EQ(c.requires_next, e.next) << e.key;
  }
  // The hub chips' board ids are the dock's.
  EXPECT_EQ(catalog.usb_rows()[18].firmware_components[0].image_kinds, components[1].image_kinds);
  // Crossed on purpose of order: row 19 is the hHub chip, fourth in the dock's list, and row 20
  // the aHub chip, third there.
  EXPECT_EQ(catalog.usb_rows()[19].firmware_components[0].image_kinds, components[3].image_kinds);
  EXPECT_EQ(catalog.usb_rows()[20].firmware_components[0].image_kinds, components[2].image_kinds);
}

TEST_F(catalog_rows, every_bluetooth_row_carries_its_values_in_list_order) {
  const auto cases = bluetooth_cases();
  ASSERT_EQ(cases.size(), catalog.bluetooth_rows().size());
  // Seeds the letter with the vendor of the first USB row, so Bluetooth rows marked 'V' must carry
  // that vendor instead of merely agreeing with each other.
  vendors['V'] = catalog.usb_rows()[0].vendor_id;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    check(catalog.bluetooth_rows()[i], cases[i], "bluetooth row " + std::to_string(i + 1));
  }
  EXPECT_EQ(vendors.size(), 3u);  // V, S and B
  // The set drops equal values, so a size of 3 proves that the three vendors differ. Reading the
  // map with brackets would add a missing letter, which is why its size is checked first.
  std::set<std::uint16_t> distinct{vendors['V'], vendors['S'], vendors['B']};
  EXPECT_EQ(distinct.size(), 3u);
  const auto& bt = catalog.bluetooth_rows();
  for (std::size_t i = 0; i < bt.size(); ++i) {
    // Tovalk is recognised by codename and the other groups by index. With the order from
    // bluetooth_cases, 18 to 44 run from Tarsk to Vessick, 45 to 52 are Quenzal and Wendrel, and
    // 65 is the catch-all.
    const bool tovalk = bt[i].codename == "Tovalk";
    EXPECT_EQ(bt[i].bridge_peripheral, !tovalk && i != 65) << i;
    const bool colored = tovalk || (i >= 18 && i <= 44);
    EXPECT_EQ(bt[i].color_code, colored) << i;
    EXPECT_EQ(bt[i].fw_flag, (i >= 45 && i <= 52) ? 1 : 0) << i;
    EXPECT_EQ(bt[i].visibility, i == 65 ? 1 : 2) << i;
  }
  // Trevvan and TrevvanPlus share their ids; only the model id tells them apart.
  for (int i : {0, 1}) {
    // Compares the two rows with ids of Trevvan, indexes 0 and 1, with those of TrevvanPlus,
    // indexes 4 and 5.
    EXPECT_EQ(bt[i].vendor_id, bt[i + 4].vendor_id);
    EXPECT_EQ(bt[i].product_id, bt[i + 4].product_id);
    EXPECT_NE(bt[i].model_id, bt[i + 4].model_id);
  }
  // Tamsin has one model id per product id; Vessick two.
  EXPECT_NE(bt[30].model_id, bt[33].model_id);
  // Indexes 30, 33 and 36 start Tamsin's three groups of three rows; 32 is the id-less end of the
  // first group and keeps that group's model id.
  EXPECT_NE(bt[33].model_id, bt[36].model_id);
  EXPECT_EQ(bt[30].model_id, bt[32].model_id);
  EXPECT_NE(bt[41].model_id, bt[43].model_id);
  EXPECT_EQ(bt[65].model_id, 0);
}

TEST_F(catalog_rows, names_follow_the_products_they_show) {
  const auto& bt = catalog.bluetooth_rows();
  // Trevvan's receiver edition shows TrevvanPlus; TrevvanPlus's plain row without ids shows Trevvan.
  EXPECT_EQ(bt[3].display_name, bt[4].display_name);
  // Index 3 is Trevvan's receiver edition and 4 the first TrevvanPlus row. The codename still says
  // Trevvan, so code that needs the real product has to read it and not the shown names.
  EXPECT_EQ(bt[3].firmware_name, bt[4].firmware_name);
  EXPECT_EQ(bt[3].model_name, bt[4].model_name);
  EXPECT_EQ(bt[3].codename, "Trevvan");
  EXPECT_EQ(bt[6].display_name, bt[0].display_name);
  // The opposite case: index 6 is TrevvanPlus's plain row without ids. Its receiver edition at
  // index 7 keeps the TrevvanPlus name.
  EXPECT_EQ(bt[6].firmware_name, bt[0].firmware_name);
  EXPECT_EQ(bt[6].codename, "TrevvanPlus");
  EXPECT_EQ(bt[7].display_name, bt[4].display_name);
  // Tovalk's receiver editions have a model and family name of their own, its firmware name.
  for (int i : {14, 17}) {
    // Indexes 14 and 17 are the receiver editions before and after the split, compared with the
    // first Tovalk row.
    EXPECT_NE(bt[i].display_name, bt[12].display_name);
    EXPECT_NE(bt[i].model_name, bt[12].model_name);
    EXPECT_EQ(bt[i].firmware_name, bt[12].firmware_name);
    EXPECT_EQ(bt[i].codename, bt[12].codename);
  }
  // Vessick shows Ulver's model and family names under key and firmware names of its own.
  EXPECT_EQ(bt[41].display_name, bt[39].display_name);
  // Index 41 is the first Vessick row and 39 the first Ulver row. Shown names can thus coincide
  // while the firmware names differ, so firmware must not be looked up by shown name.
  EXPECT_EQ(bt[41].model_name, bt[39].model_name);
  EXPECT_NE(bt[41].firmware_name, bt[39].firmware_name);
  EXPECT_NE(bt[41].codename, bt[39].codename);
  EXPECT_EQ(bt[55].display_name, bt[57].display_name);  // Zennet and Abrell
  EXPECT_EQ(bt[61].display_name, bt[63].display_name);  // Dorsk and Elvint
  EXPECT_EQ(catalog.product_alias_pairs(),
            (std::vector<std::pair<std::string, std::string>>{{"TrevvanPlus", "Trevvan"}}));
}

TEST_F(catalog_rows, the_secondary_earbud_the_power_delivery_chip_and_the_monitor_component) {
  // The earbud has no ids of its own; it is tied to the main one by Tovalk's model id.
  const auto& secondary = catalog.secondary_rows()[0];
  EXPECT_EQ(secondary.kind, 11);
  EXPECT_EQ(secondary.vendor_id, 0);
  EXPECT_EQ(secondary.display_name, "Secondary earbud");
  EXPECT_EQ(secondary.model_id, catalog.bluetooth_rows()[12].model_id);  // Tovalk's
  EXPECT_EQ(secondary.market_type, 1u);
  EXPECT_EQ(secondary.visibility, 1);
  EXPECT_EQ(secondary.packet_tag, 0);
  // Checked by itself because color_code is not among the names set_flags knows.
  EXPECT_TRUE(secondary.color_code);
  EXPECT_EQ(set_flags(secondary), flags{"battery_status"});

  const auto& aux = catalog.auxiliary_rows();
  EXPECT_NE(aux[0].vendor_id, aux[1].vendor_id);
  EXPECT_EQ(aux[1].vendor_id, catalog.usb_rows()[0].vendor_id);
  EXPECT_NE(aux[0].product_id, aux[1].product_id);
  for (const auto& row : aux) {
    EXPECT_EQ(row.kind, 21);
    EXPECT_EQ(row.update_mode, 12u);
    EXPECT_EQ(row.visibility, 1);
    EXPECT_EQ(component_texts(row), std::vector<std::string>{"pd/ZubrikRealtekUpdater"});
    EXPECT_EQ(row.firmware_components[0].method, 1u);
  }
  // Building the catalog with true changes the method of the first auxiliary row's component from
  // 1 to 0; the fixture's catalog uses the default.
  EXPECT_EQ(vortelpp_catalog(true).auxiliary_rows()[0].firmware_components[0].method, 0u);

  const auto& mst = catalog.aux_components()[0];
  EXPECT_EQ(mst.component.key, "mst");
  EXPECT_EQ(mst.component.updater, "ZubrikRealtekUpdater");
  EXPECT_EQ(mst.component.image_kinds, (std::vector<std::string>{"RTD2142", "MST"}));
  EXPECT_EQ(mst.component.method, 1u);
  EXPECT_EQ(mst.component.flags, 1u);
  EXPECT_EQ(mst.component.weight, 200);
  // From 0x00 to 0xFF with both ends included, the range accepts any one-byte hardware revision.
  EXPECT_EQ(mst.hardware_revisions.lowest, 0x00);
  EXPECT_EQ(mst.hardware_revisions.highest, 0xFF);
  EXPECT_EQ(mst.hardware_revisions.bounds, 3);
}

TEST(catalog_usages, the_kind_to_usage_table_and_the_hid_lookups) {
  const std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> expected = {
      {12, 0xFFA0, 0x0001}, {7, 0xFF53, 0x0404}, {7, 0xFFA0, 0x0001}, {8, 0x000B, 0x0001}, {21, 0xFFDA, 0x00DA}};
  // Kind 7 has two usages, and the pair 0xFFA0/0x0001 belongs to kind 12 as well as 7. A usage
  // alone does not settle the kind; the device's ids must pick between them.
  ASSERT_EQ(std::size(vortelpp_hid_usages), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(vortelpp_hid_usages[i].kind, std::get<0>(expected[i]));
    EXPECT_EQ(vortelpp_hid_usages[i].usage_page, std::get<1>(expected[i]));
    EXPECT_EQ(vortelpp_hid_usages[i].usage, std::get<2>(expected[i]));
  }
  vortelpp_catalog catalog;
  const auto& morvick = catalog.usb_rows()[0];
  device_detection::hid_info hid;
  hid.vendor_id = morvick.vendor_id;
  hid.product_id = morvick.product_id;
  // Morvick's ids have a headset row and a bootloader row, so its usages give 7 or 8. The last
  // pair is a valid table entry for kind 21, but gives 0 because no row of that kind has Morvick's
  // ids.
  for (auto [page, usage, kind] : {std::tuple{0xFF53, 0x0404, 7}, {0xFFA0, 0x0001, 7}, {0x000B, 0x0001, 8},
                                   {0xFF00, 0x0001, 0}, {0xFFDA, 0x00DA, 0}}) {
    hid.usage_page = page;
    hid.usage = usage;
    EXPECT_EQ(catalog.find_hid_interface(hid), kind) << std::hex << page << "/" << usage;
  }
  // Wider than 16 bits, so it cannot equal a 16-bit vendor id; a lookup that cut it down to 0x2345
  // first would be comparing the wrong number.
  hid.vendor_id = 0x12345;
  hid.usage_page = 0xFF53;
  hid.usage = 0x0404;
  EXPECT_EQ(catalog.find_hid_interface(hid), 0);

  std::vector<hid_usage_match> matches;
  catalog.collect_hid_usages(matches);
  // Ten headset rows twice, six bootloader rows, two docks and three hub chips once.
  EXPECT_EQ(matches.size(), 31u);
  // Three for Morvick: its headset row matches two usages and its bootloader row one.
  EXPECT_EQ(std::count_if(matches.begin(), matches.end(),
                          [&](const hid_usage_match& m) { return m.product_id == morvick.product_id; }),
            3);
}

TEST(catalog_lookups, bluetooth_filter_channels_tags_and_bridge_peripherals) {
  vortelpp_catalog catalog;
  const auto filter = catalog.bluetooth_filter();
  // The pair 0/0 is found on rows without ids and does not count as a supported device, yet it
  // still asks for an RFCOMM channel. The catch-all pair 0xFFFF is supported and asks for one too.
  EXPECT_FALSE(filter.is_supported(0, 0));
  EXPECT_TRUE(filter.needs_rfcomm_channel(0, 0));
  EXPECT_TRUE(filter.is_supported(0xFFFF, 0xFFFF));
  EXPECT_TRUE(filter.needs_rfcomm_channel(0xFFFF, 0xFFFF));
  const auto& quenzal = catalog.bluetooth_rows()[45];
  // Quenzal's set has unreliable_bt_enumeration; Trevvan's has unreliable_arrival instead and no
  // read_rfcomm_channel, which explains the opposite answers for the two below.
  EXPECT_TRUE(filter.has_unreliable_enumeration(quenzal.vendor_id, quenzal.product_id));
  const auto& trevvan = catalog.bluetooth_rows()[0];
  EXPECT_TRUE(filter.is_supported(trevvan.vendor_id, trevvan.product_id));
  EXPECT_FALSE(filter.needs_rfcomm_channel(trevvan.vendor_id, trevvan.product_id));
  // Every supported pair appears once.
  std::set<std::pair<int, int>> seen;
  // insert reports false for a pair seen before. Rows can share ids, as Trevvan and TrevvanPlus
  // do, so the filter has to merge them.
  for (const auto& d : filter.m_bt_devices.m_devices) EXPECT_TRUE(seen.insert({d.vid, d.pid}).second);

  // The union over the rows, sorted and without repeats: 15 is used by Quenzal and by the pro
  // models but is listed once.
  EXPECT_EQ(catalog.all_rfcomm_channels(), (std::vector<std::uint8_t>{1, 6, 8, 15, 20, 21}));
  EXPECT_EQ(catalog.rfcomm_channels(quenzal.vendor_id, quenzal.product_id), (std::vector<std::uint8_t>{1, 15}));
  EXPECT_TRUE(catalog.rfcomm_channels(0x1234, 0x5678).empty());
  EXPECT_EQ(catalog.packet_tag(trevvan.vendor_id, trevvan.product_id), 0x13A0);
  const auto& hollin = catalog.usb_rows()[12];
  EXPECT_EQ(catalog.packet_tag(hollin.vendor_id, hollin.product_id), 0x5023);
  EXPECT_EQ(catalog.max_report_length(hollin.vendor_id, hollin.product_id), 64);
  // Unknown ids yield 0 for both numbers and an empty channel list, so a caller must treat 0 as
  // "not in the catalog".
  EXPECT_EQ(catalog.packet_tag(0x1234, 0x5678), 0);
  EXPECT_EQ(catalog.max_report_length(0x1234, 0x5678), 0);
  EXPECT_TRUE(catalog.unreliable_arrival(trevvan.vendor_id, trevvan.product_id));
  EXPECT_FALSE(catalog.unreliable_arrival(quenzal.vendor_id, quenzal.product_id));

  EXPECT_TRUE(catalog.is_bridge_peripheral(trevvan.vendor_id, trevvan.product_id));
  // A vendor of 0 is not a wildcard, even next to a product id that would match with its own
  // vendor.
  EXPECT_FALSE(catalog.is_bridge_peripheral(0, trevvan.product_id));
  const auto& tovalk = catalog.bluetooth_rows()[12];
  EXPECT_FALSE(catalog.is_bridge_peripheral(tovalk.vendor_id, tovalk.product_id));
  EXPECT_EQ(catalog.find_bluetooth_kind(tovalk.vendor_id, tovalk.product_id), 10);
  EXPECT_EQ(catalog.find_bluetooth_kind(0x1234, 0x5678), 0);
}

TEST(catalog_lookups, usb_kinds_nameplates_twins_and_ids_by_model) {
  vortelpp_catalog catalog;
  const auto& pd = catalog.auxiliary_rows()[0];
  const auto& mhub = catalog.usb_rows()[18];
  // The kind lookup covers the auxiliary rows and the hub chips among the USB rows, while usb_ids
  // below returns the auxiliary pairs alone.
  EXPECT_EQ(catalog.find_usb_kind(pd.vendor_id, pd.product_id), 21);
  EXPECT_EQ(catalog.find_usb_kind(mhub.vendor_id, mhub.product_id), 21);
  EXPECT_EQ(catalog.find_usb_kind(0x12345, mhub.product_id), 0);
  EXPECT_EQ(catalog.usb_ids(), (std::vector<usb_id>{{pd.vendor_id, pd.product_id},
                                                     {catalog.auxiliary_rows()[1].vendor_id,
                                                      catalog.auxiliary_rows()[1].product_id}}));
  vortelpp_nameplate found;
  // The optional third argument may be empty, as here, or hold a value, as for the hub chip below;
  // both rows are found.
  ASSERT_TRUE(catalog.find_usb_nameplate(pd.vendor_id, pd.product_id, std::nullopt, found));
  EXPECT_EQ(found.codename, pd.codename);
  ASSERT_TRUE(catalog.find_usb_nameplate(mhub.vendor_id, mhub.product_id, 0x42, found));
  EXPECT_EQ(found.codename, "MHUB5411S");
  EXPECT_FALSE(catalog.find_usb_nameplate(0x1234, 0x5678, std::nullopt, found));

  const auto& morvick = catalog.usb_rows()[0];
  std::pair<int, int> twin;
  // The twin is the other row with the same ids, the bootloader of a wired headset. The ids
  // returned equal the ones passed in, so the useful answer is whether a twin exists.
  ASSERT_TRUE(catalog.find_twin_ids(morvick.vendor_id, morvick.product_id, twin));
  EXPECT_EQ(twin, (std::pair<int, int>{morvick.vendor_id, morvick.product_id}));
  const auto& hollin = catalog.usb_rows()[12];
  EXPECT_FALSE(catalog.find_twin_ids(hollin.vendor_id, hollin.product_id, twin));  // no bootloader row

  fw_component mst;
  // Revision 0x07 lies inside the component's full range. The lookup for "pd" fails although
  // auxiliary rows use that key, because the separate component list holds "mst" alone.
  EXPECT_TRUE(catalog.find_aux_component("mst", 0x07, mst));
  EXPECT_EQ(mst.updater, "ZubrikRealtekUpdater");
  EXPECT_FALSE(catalog.find_aux_component("pd", 0x07, mst));

  const auto& trevvan = catalog.bluetooth_rows()[0];
  // The flag chooses the list: true searches the Bluetooth rows, false the USB rows. That is why
  // model id 0 gives the catch-all pair with true and, with false, the ids of Morvick's bootloader
  // row, which are also the headset's.
  EXPECT_EQ(catalog.find_ids_by_model(trevvan.model_id, true),
            (std::pair<std::uint16_t, std::uint16_t>{trevvan.vendor_id, trevvan.product_id}));
  // Model id 0: the first Bluetooth row with a product id, the catch-all.
  EXPECT_EQ(catalog.find_ids_by_model(0, true), (std::pair<std::uint16_t, std::uint16_t>{0xFFFF, 0xFFFF}));
  EXPECT_EQ(catalog.find_ids_by_model(0, false),
            (std::pair<std::uint16_t, std::uint16_t>{morvick.vendor_id, morvick.product_id}));
  // An unknown model id gives the pair 0/0 and no error.
  EXPECT_EQ(catalog.find_ids_by_model(0xEE, true), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
}

TEST(catalog_lookups, firmware_products_and_the_portfolio) {
  vortelpp_catalog catalog;
  const auto products = catalog.firmware_products();
  // Bluetooth rows with a method and components (all but the catch-all), then USB rows (all),
  // then the auxiliary rows, which have no firmware name.
  EXPECT_EQ(products.size(), 65u + 21u - 3u);
  // Fixes the order: the Bluetooth rows come before the USB rows.
  EXPECT_EQ(products.front().firmware_name, catalog.bluetooth_rows()[0].firmware_name);
  EXPECT_TRUE(std::any_of(products.begin(), products.end(), [](const auto& p) { return p.packed_ids == 0; }));
  const auto& trevvan = catalog.bluetooth_rows()[0];
  // The vendor id fills the low 16 bits and the product id the high 16, so 0x1234 and 0x5678 pack
  // to 0x56781234. Rows without ids pack to 0. The cast before the shift keeps a product id of
  // 0x8000 or more from overflowing a signed int.
  EXPECT_EQ(products.front().packed_ids,
            static_cast<std::uint32_t>(trevvan.vendor_id) | (static_cast<std::uint32_t>(trevvan.product_id) << 16));
  EXPECT_EQ(std::count_if(products.begin(), products.end(),
                          [&](const auto& p) { return p.firmware_name == trevvan.firmware_name; }),
            4);  // Trevvan's three plain rows and TrevvanPlus's row shown as Trevvan

  // The dock has visibility 2 and must be listed; a hub chip and the secondary earbud have
  // visibility 1 and must not be. Searching the debug text finds a name in whatever field it ends
  // up.
  product_portfolio portfolio;
  catalog.add_to_portfolio(portfolio);
  const auto listed = portfolio.to_protocol();
  const auto text = listed.DebugString();
  EXPECT_NE(text.find(catalog.usb_rows()[16].display_name), std::string::npos);
  EXPECT_EQ(text.find("MHUB5411S"), std::string::npos);
  EXPECT_EQ(text.find("Secondary earbud"), std::string::npos);
}

TEST(catalog_identify, split_points_receiver_editions_and_wildcards) {
  vortelpp_catalog catalog;
  const auto& bt = catalog.bluetooth_rows();
  // Takes plain ints so the version numbers below stay readable; the casts make the narrowing
  // explicit.
  auto v = [](int major, int minor, int build) {
    return FirmwareVersion(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor),
                           static_cast<std::uint16_t>(build), std::nullopt, Component::MAIN);
  };
  vortelpp_nameplate out;
  const auto& tovalk = bt[12];
  // 6.22.9 falls just below Tovalk's split and 6.23.0 is the split itself, so the two calls pin
  // the boundary from both sides: the same ids give the three-state row first and the four-state
  // row second.
  ASSERT_TRUE(catalog.identify(tovalk.model_id, tovalk.vendor_id, tovalk.product_id, false, v(6, 22, 9), out));
  EXPECT_TRUE(out.three_state_anc);
  EXPECT_FALSE(out.four_state_anc);
  ASSERT_TRUE(catalog.identify(tovalk.model_id, tovalk.vendor_id, tovalk.product_id, false, v(6, 23, 0), out));
  EXPECT_TRUE(out.four_state_anc);
  const auto& quenzal = bt[45];
  // Quenzal's split lies at build level: 1.3.41 still gets the older row and 1.3.42 the newer one.
  ASSERT_TRUE(catalog.identify(quenzal.model_id, quenzal.vendor_id, quenzal.product_id, false, v(1, 3, 41), out));
  EXPECT_FALSE(out.anc_long_press);
  ASSERT_TRUE(catalog.identify(quenzal.model_id, quenzal.vendor_id, quenzal.product_id, false, v(1, 3, 42), out));
  EXPECT_TRUE(out.anc_long_press);

  // Through a receiver: ids 0; the catalog flag picks the receiver edition.
  const auto& trevvan = bt[0];
  // With ids 0 two Trevvan rows remain, indexes 2 and 3, and the boolean argument decides between
  // them.
  ASSERT_TRUE(catalog.identify(trevvan.model_id, 0, 0, true, v(1, 0, 0), out));
  EXPECT_TRUE(out.receiver_edition);
  EXPECT_EQ(out.display_name, bt[4].display_name);  // shown as TrevvanPlus
  ASSERT_TRUE(catalog.identify(trevvan.model_id, 0, 0, false, v(1, 0, 0), out));
  EXPECT_FALSE(out.receiver_edition);
  EXPECT_EQ(out.display_name, trevvan.display_name);
  const auto& tarsk = bt[18];
  // Tarsk has no receiver edition, and the plain row is not used in its place.
  EXPECT_FALSE(catalog.identify(tarsk.model_id, 0, 0, true, v(1, 0, 0), out));

  // A Bluetooth transport that did not learn the ids matches any row of the model.
  ASSERT_TRUE(catalog.identify(tarsk.model_id, 0xFFFF, 0xFFFF, false, v(1, 0, 0), out));
  EXPECT_EQ(out.vendor_id, tarsk.vendor_id);
  // 0xFFFF acts as a wildcard for one id at a time too; the id that is known still has to match.
  ASSERT_TRUE(catalog.identify(tarsk.model_id, tarsk.vendor_id, 0xFFFF, false, v(1, 0, 0), out));
  EXPECT_EQ(out.product_id, tarsk.product_id);
  ASSERT_TRUE(catalog.identify(tarsk.model_id, 0xFFFF, tarsk.product_id, false, v(1, 0, 0), out));
  EXPECT_EQ(out.vendor_id, tarsk.vendor_id);

  // The silent installation holds only for the row with ids.
  const auto& yarrick = bt[53];
  // The two calls reach indexes 53 and 54, which differ in their ids and in this flag. A lookup
  // that ignored the ids would offer silent installation where the row does not allow it.
  ASSERT_TRUE(catalog.identify(yarrick.model_id, yarrick.vendor_id, yarrick.product_id, false, v(1, 0, 0), out));
  EXPECT_TRUE(out.silent_fw_install);
  ASSERT_TRUE(catalog.identify(yarrick.model_id, 0, 0, false, v(1, 0, 0), out));
  EXPECT_FALSE(out.silent_fw_install);

  // USB rows: exact ids, the receiver edition not compared.
  const auto& hollin = catalog.usb_rows()[13];
  // Indexes 12 and 13 share the product id, so the model id must pick the second Hollin row.
  ASSERT_TRUE(catalog.identify(hollin.model_id, hollin.vendor_id, hollin.product_id, true, v(2, 0, 0), out));
  EXPECT_EQ(out.model_id, hollin.model_id);
  // The wildcard ids hold for Bluetooth rows; a USB row does not match them.
  EXPECT_FALSE(catalog.identify(hollin.model_id, 0xFFFF, 0xFFFF, false, v(2, 0, 0), out));
  // Marks the output so the failed lookup can be seen to leave it alone: a caller keeps its
  // previous nameplate when identify returns false.
  out.codename = "untouched";
  EXPECT_FALSE(catalog.identify(0xEE, 0, 0, false, v(1, 0, 0), out));
  EXPECT_EQ(out.codename, "untouched");
}

TEST(catalog_ranges, bounds_make_each_end_inclusive_or_exclusive) {
  auto v = [](int major, int minor) {
    return FirmwareVersion(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor), std::nullopt,
                           std::nullopt, Component::MAIN);
  };
  const firmware_range range{v(1, 0), v(2, 0), 0};
  // Each tuple gives bounds and whether 1.0 and 2.0 are inside. With 1 just the upper end counts,
  // with 2 just the lower; the older rows use 2 so that the split version falls to the newer row.
  for (auto [bounds, at_min, at_max] : {std::tuple{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}}) {
    firmware_range r = range;
    r.bounds = static_cast<std::uint8_t>(bounds);
    EXPECT_EQ(contains(r, v(1, 0)), at_min) << bounds;
    EXPECT_EQ(contains(r, v(2, 0)), at_max) << bounds;
    EXPECT_TRUE(contains(r, v(1, 5))) << bounds;
    // Versions strictly inside or outside give the same answer whatever the bounds are.
    EXPECT_FALSE(contains(r, v(0, 9))) << bounds;
    EXPECT_FALSE(contains(r, v(2, 1))) << bounds;
  }
  // A default range reaches from the default version to the unknown one with both ends included,
  // which is what rows marked '-' rely on.
  EXPECT_TRUE(contains(firmware_range{}, FirmwareVersion()));
  EXPECT_TRUE(contains(firmware_range{}, FirmwareVersion::unknown()));
  // Hardware revisions follow the same two bits: with 2, 0x10 is in and 0x20 is out, and with 1
  // the other way round.
  EXPECT_TRUE(contains(revision_range{0x10, 0x20, 2}, 0x10));
  EXPECT_FALSE(contains(revision_range{0x10, 0x20, 2}, 0x20));
  EXPECT_FALSE(contains(revision_range{0x10, 0x20, 1}, 0x10));
  EXPECT_TRUE(contains(revision_range{0x10, 0x20, 1}, 0x20));
}

}  // namespace
}  // namespace hvx::devices
