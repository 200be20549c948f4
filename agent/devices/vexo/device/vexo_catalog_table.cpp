// The Vexo product table: one factory per product family, the rows in table order. The rows
// are the maker's product data; what the agent does with them is fixed by the columns.
#include "agent/devices/vexo/device/vexo_catalog.h"

namespace hvx::devices {
namespace {

// The six values every row is built from.
struct row_args {
  // Rows are written as braces in this field order. The two product ids have the same type, so
  // swapping them would compile without complaint and put the product under the wrong id.
  std::uint16_t product_id = 0;
  // Zero in rows that name no second id. The receiver-only mice repeat their product id here, for
  // example 0xB01D and 0xB01D.
  std::uint16_t second_product_id = 0;
  // Tells apart variants that share a product id. Being a byte inside braces, a literal above 255
  // is rejected as a narrowing conversion rather than cut short.
  std::uint8_t extended_model_id = 0;
  const char* display_name = "";
  // In this table 1 goes with the names that say "for Business", 0 with the Beacon Light and 2
  // with all other rows.
  std::uint32_t market_type = 0;
  std::int32_t visibility = supported;
};

// Common start of every row: ids, display name, market and visibility. It leaves kind, codename
// and model name to the calling factory, which has to set the kind because the HID usages are
// chosen by it, and the codename because find_twin pairs rows by it.
vexo_nameplate make_row(const row_args& args) {
  vexo_nameplate row;
  row.vendor_id = vexo_vendor_id;
  row.product_id = args.product_id;
  row.second_product_id = args.second_product_id;
  row.extended_model_id = args.extended_model_id;
  row.display_name = args.display_name;
  row.market_type = args.market_type;
  row.visibility = args.visibility;
  // Battery reporting is the starting assumption. Products without it clear the field after this
  // call, so a factory must call make_row first and adjust the row second.
  row.battery_status = 1;
  return row;
}

// The one firmware component of the lights and of the gated mice: the Vexo updater,
// method 2.
fw_component vexo_updater_component() { return {"firmware", "VexoUpdater", {}, 2, 0}; }

// The update_mode of the aurora and prism lights and, when their flag is on, of the stervo mice.
// Rows made by a family keep the default update_mode even where they carry a firmware name.
constexpr std::uint32_t updatable = 10;

// A mouse or keyboard family: kind, codename, model name (null: each row gives its own),
// firmware name (null: none) and its flags.
enum family_flags : unsigned { swaps = 1, scrolls = 2, measures_light = 4, corded = 8 };
// A family is filled by position and never changed; each call of make yields a fresh row. The
// flags are separate bits, so they combine with |: swaps | scrolls is 3, which switches on the
// swap_buttons and scroll_action columns and leaves the light measurement and battery columns as
// they would be without flags.
struct family {
  product_kind kind;
  const char* codename;
  const char* model_name;
  const char* firmware_name;
  unsigned flags;

  // Turns the family's shared values and one row's own values into a complete nameplate. Either
  // the family's model_name or the model argument has to be non-null, since one of them is
  // assigned as it is; the families with a null model_name therefore pass a model in each of their
  // rows. Example: f_ephioth has swaps | corded, which is 9, so its row gets swap_buttons 1,
  // scroll_action 0, light_measurement 0 and battery_status 0.
  vexo_nameplate make(const row_args& args, const char* model = nullptr) const {
    vexo_nameplate row = make_row(args);
    row.kind = kind;
    row.codename = codename;
    // The row's own model wins over that of the family: the first f_lumath row becomes "Orbit
    // Graphite", while an f_vorov row, which passes none, becomes "Pebble Mouse".
    row.model_name = model != nullptr ? model : model_name;
    // A null pointer here means no firmware name, so the row keeps its default instead of being
    // assigned the null.
    if (firmware_name != nullptr) row.firmware_name = firmware_name;
    // The comparison with 0 makes the column hold 0 or 1. Without it the masked bit itself would
    // be stored, for example 2 for scrolls or 4 for measures_light.
    row.swap_buttons = (flags & swaps) != 0;
    row.scroll_action = (flags & scrolls) != 0;
    row.light_measurement = (flags & measures_light) != 0;
    // This flag works the other way round from the three above: it clears a column that make_row
    // has already set to 1, and does nothing when absent.
    if ((flags & corded) != 0) row.battery_status = 0;
    return row;
  }
};

// Shared base of the three light factories, which add codename, model name and whatever sets the
// light apart. The kind is a parameter so that one factory can produce both the normal light and
// its update form with the same codename, which is what find_twin needs to connect them.
vexo_nameplate light_row(std::uint16_t product_id, const char* display_name, product_kind kind, std::uint32_t market) {
  // Lights have no second product id and only extended model id 0, so find_nameplate reaches a
  // light's row by its product id whatever model id is asked for.
  vexo_nameplate row = make_row({product_id, 0, 0, display_name, market, listed});
  row.kind = kind;
  // Overrides the 1 that make_row has just set, so it has to stay after that call.
  row.battery_status = 0;
  row.device_rename = 1;
  // Every light carries this component. The beacon light has it too, but gets neither a firmware
  // name nor an update mode from its factory.
  row.firmware_components = {vexo_updater_component()};
  return row;
}

// A light never offered for updates.
vexo_nameplate light_family_basic(std::uint16_t product_id, const char* display_name, product_kind kind) {
  // Market 0 sets this light apart from the other two families, which pass 2. Only one row uses
  // the codename "beacon", so find_twin has no second row to pair it with.
  vexo_nameplate row = light_row(product_id, display_name, kind, 0);
  row.codename = "beacon";
  row.model_name = "Beacon Light";
  return row;
}

// A light that reports an effective brightness maximum.
vexo_nameplate light_family_brightness(std::uint16_t product_id, const char* display_name, product_kind kind) {
  vexo_nameplate row = light_row(product_id, display_name, kind, 2);
  // Shared by 0xC911, 0xC912 and the update form 0xC91A. Since find_twin takes the first row in
  // table order, a lookup that starts from 0xC91A and seeks the streaming_light kind arrives at
  // 0xC911, not at 0xC912.
  row.codename = "aurora";
  row.model_name = "Aurora Light";
  row.firmware_name = "Aurora Light";
  row.update_mode = updatable;
  // Set for the normal and the update form alike, as both come from this factory. The lookup in
  // find_twin does not read this column; it goes by codename and kind alone.
  row.twin_tracking = 1;
  // Passed on by vexo_capability_flags_of, so it also shows in the capabilities of the row. The
  // prism lights set rgb_light in its place.
  row.brightness_max = 1;
  return row;
}

// A light with RGB lighting.
vexo_nameplate light_family_rgb(std::uint16_t product_id, const char* display_name, product_kind kind) {
  vexo_nameplate row = light_row(product_id, display_name, kind, 2);
  row.codename = "prism";
  row.model_name = "Prism Light";
  // Copies the codename, so it has to follow that assignment. The firmware name here is "prism",
  // whereas the aurora lights use their model name.
  row.firmware_name = row.codename;
  row.update_mode = updatable;
  row.twin_tracking = 1;
  row.rgb_light = 1;
  // Of all the factories only this one sets a minimum firmware version, and it applies to both
  // prism lights and to their update form.
  row.min_firmware_version = "1.2.73";
  return row;
}

// The haptic mice, whose firmware is offered only with "stervo_dfu_enabled".
vexo_nameplate gated_mouse_family(const row_args& args, bool stervo_dfu) {
  // The flag decides only about the firmware columns. With it off the mouse still has its row, so
  // it is detected, named and given haptic feedback as before; it merely keeps the default
  // firmware name, update mode, component list and silent transfer columns.
  vexo_nameplate row = make_row(args);
  row.kind = kinds::mouse;
  row.codename = "stervo";
  row.model_name = "Stervo Haptic Mouse";
  row.swap_buttons = 1;
  row.haptic_feedback = 1;
  if (stervo_dfu) {
    // Reuses the model name, so the assignment of model_name above has to come first.
    row.firmware_name = row.model_name;
    row.update_mode = updatable;
    row.firmware_components = {vexo_updater_component()};
    // The transfer column reaches the capabilities through vexo_capability_flags_of;
    // silent_fw_option is not among the flags copied there and has to be read from the row itself.
    row.silent_fw_transfer = 1;
    row.silent_fw_option = 1;
  }
  return row;
}

// Drops the generic "Wireless Mouse " that the device puts before its own name.
std::string drop_generic_prefix(std::string name) {
  // Built on the first call and kept, so later calls do not construct the string again. The
  // trailing space is part of the prefix, which makes it 15 characters long.
  static const std::string prefix = "Wireless Mouse ";
  // The match is case-sensitive and removes the prefix once. "Wireless Mouse Dune" becomes "Dune";
  // "Wireless Mouse" has only 14 characters and stays whole; a name that equals the prefix, final
  // space included, becomes empty.
  if (name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
  return name;
}

// A receiver-only mouse named by what the device reports.
vexo_nameplate device_named_mouse_family(const row_args& args) {
  // The table still needs a display name for this product, and the row supplies "Vexo Wireless
  // Mouse". The two name columns below mark that the device's own name matters.
  vexo_nameplate row = make_row(args);
  row.kind = kinds::mouse;
  row.codename = "wirelyn";
  row.model_name = "Wireless Mouse";
  row.name_from_device = 1;
  // The only factory that fills name_transform. In all other rows the std::function is empty, and
  // calling an empty one throws, so users of the column have to test it first.
  row.name_transform = drop_generic_prefix;
  return row;
}

// A presenter: one name serves as codename, firmware name and model name.
vexo_nameplate presenter_row(const row_args& args, const char* name) {
  // The name must not be null, as it is assigned three times without a test. Battery status stays
  // at the 1 from make_row, and no update mode is set.
  vexo_nameplate row = make_row(args);
  row.kind = kinds::presenter;
  row.codename = name;
  row.firmware_name = name;
  row.model_name = name;
  return row;
}

// Takes a finished mouse row by value and changes nothing but its kind. The codename stays, which
// lets find_twin connect the two forms, and the new kind moves the device to the single HID
// interface listed for mouse_update. The kind is fixed here, so the helper suits mouse rows only.
vexo_nameplate update_form(vexo_nameplate row) {
  row.kind = kinds::mouse_update;
  return row;
}

// Works on its own copy, so the right-handed row of the same family is unaffected. The flag also
// travels into the receiver entries.
vexo_nameplate left_handed(vexo_nameplate row) {
  row.left_handed = 1;
  return row;
}

// One constant per codename, mice first and keyboards after them. The null model name obliges each
// row of this family to bring its own, here one per colour; f_ornoth, f_ariod and f_istex work the
// same way.
const family f_lumath{kinds::mouse, "lumath", nullptr, "Orbit Mouse", swaps};
// No flags, so swap_buttons stays 0. This family serves two product ids, 0xB002 and 0xB00C.
const family f_vorov{kinds::mouse, "vorov", "Pebble Mouse", nullptr, 0};
// Shares product id 0xB003 with f_corith; only the extended model id decides which of the two
// families a device belongs to. Several neighbouring pairs below are split in this way.
const family f_morer{kinds::mouse, "morer", "Arc Mouse", "Arc Mouse", swaps};
const family f_corith{kinds::mouse, "corith", "Swift Mouse", "Swift Mouse", swaps};
const family f_ornoth{kinds::mouse, "ornoth", nullptr, nullptr, swaps};
const family f_xaner{kinds::mouse, "xaner", "Comet Mouse", "Comet Mouse", swaps};
const family f_lumis{kinds::mouse, "lumis", "Echo Mouse", "Echo Mouse", swaps};
const family f_arath{kinds::mouse, "arath", "Pulse Mouse", nullptr, swaps};
const family f_zeleav{kinds::mouse, "zeleav", "Vista Mouse", nullptr, swaps};
const family f_istean{kinds::mouse, "istean", "Nimbus Mouse", "Nimbus Mouse", swaps};
const family f_tamax{kinds::mouse, "tamax", "Quill Mouse", "Quill Mouse", swaps};
const family f_vorix{kinds::mouse, "vorix", "Ridge Mouse", nullptr, 0};
const family f_jorom{kinds::mouse, "jorom", "Sable Mouse", nullptr, 0};
const family f_ariod{kinds::mouse, "ariod", nullptr, nullptr, swaps};
const family f_corior{kinds::mouse, "corior", "Umbra Mouse", nullptr, swaps};
const family f_yarod{kinds::mouse, "yarod", "Vale Mouse", nullptr, swaps};
const family f_xaneath{kinds::mouse, "xaneath", "Wisp Mouse", nullptr, swaps};
const family f_quineak{kinds::mouse, "quineak", "Zephyr Mouse", nullptr, swaps};
// This family and the next three are the ones with a scroll action.
const family f_arox{kinds::mouse, "arox", "Flint Mouse", nullptr, swaps | scrolls};
const family f_lumem{kinds::mouse, "lumem", "Harbor Mouse", nullptr, swaps | scrolls};
const family f_quined{kinds::mouse, "quined", "Ion Mouse", nullptr, swaps | scrolls};
const family f_selos{kinds::mouse, "selos", "Jade Mouse", nullptr, swaps | scrolls};
const family f_neveak{kinds::mouse, "neveak", "Knoll Mouse", nullptr, swaps};
const family f_ulex{kinds::mouse, "ulex", "Lark Mouse", nullptr, swaps};
const family f_selin{kinds::mouse, "selin", "Mesa Mouse", nullptr, 0};
const family f_quinok{kinds::mouse, "quinok", "Nova Mouse", nullptr, 0};
const family f_xanak{kinds::mouse, "xanak", "Opal Mouse", nullptr, swaps};
const family f_xanios{kinds::mouse, "xanios", "Pike Mouse", nullptr, swaps};
const family f_ephis{kinds::mouse, "ephis", "Quartz Mouse", nullptr, swaps};
const family f_ulir{kinds::mouse, "ulir", "Rune Mouse", nullptr, swaps};
const family f_quinov{kinds::mouse, "quinov", "Slate Mouse", nullptr, swaps};
const family f_lumiam{kinds::mouse, "lumiam", "Talon Mouse", nullptr, swaps};
const family f_wenim{kinds::mouse, "wenim", "Vertex Mouse", nullptr, swaps};
const family f_istex{kinds::mouse, "istex", nullptr, nullptr, swaps};
const family f_zeliv{kinds::mouse, "zeliv", "Yarrow Mouse", nullptr, swaps};
const family f_arul{kinds::mouse, "arul", "Basalt Mouse", nullptr, swaps};
const family f_roseak{kinds::mouse, "roseak", "Cinder Mouse", nullptr, 0};
const family f_voreal{kinds::mouse, "voreal", "Dune Mouse", nullptr, 0};
const family f_palear{kinds::mouse, "palear", "Ember Mouse", nullptr, 0};
// The one mouse family with an update form in the table: 0xB021 is the normal mouse and 0xB022 its
// mouse_update row.
const family f_quinax{kinds::mouse, "quinax", "Fjord Mouse", "Fjord Mouse", swaps};
// Has the same model name as f_belead but another codename, so a search by codename keeps the two
// apart while a model name would not.
const family f_galik{kinds::mouse, "galik", "Lyra Vertical Mouse", nullptr, swaps};
const family f_belead{kinds::mouse, "belead", "Lyra Vertical Mouse", nullptr, swaps};
const family f_palud{kinds::mouse, "palud", "Grove Mouse", nullptr, 0};
const family f_palead{kinds::mouse, "palead", "Helix Mouse", nullptr, 0};
const family f_neveal{kinds::mouse, "neveal", "Isle Mouse", nullptr, 0};
const family f_xanan{kinds::mouse, "xanan", "Juniper Mouse", nullptr, 0};
const family f_galak{kinds::mouse, "galak", "Kite Mouse", nullptr, 0};
const family f_quineth{kinds::mouse, "quineth", "Lumen Mouse", nullptr, swaps};
const family f_fenuk{kinds::mouse, "fenuk", "Marsh Mouse", nullptr, swaps};
const family f_kaliov{kinds::mouse, "kaliov", "Nectar Mouse", nullptr, swaps};
const family f_uliav{kinds::mouse, "uliav", "Oasis Mouse", nullptr, swaps};
const family f_tamim{kinds::mouse, "tamim", "Prairie Mouse", nullptr, swaps};
const family f_ephan{kinds::mouse, "ephan", "Quest Mouse", nullptr, swaps};
const family f_moriod{kinds::mouse, "moriod", "Reef Mouse", nullptr, swaps};
const family f_galior{kinds::mouse, "galior", "Summit Mouse", nullptr, swaps};
const family f_joriom{kinds::mouse, "joriom", "Thistle Mouse", nullptr, swaps};
const family f_palik{kinds::mouse, "palik", "Ulmo Mouse", nullptr, swaps};
const family f_galiax{kinds::mouse, "galiax", "Verge Mouse", nullptr, swaps};
const family f_palos{kinds::mouse, "palos", "Willow Mouse", nullptr, swaps};
const family f_kalix{kinds::mouse, "kalix", "Xeno Mouse", nullptr, swaps};
// The three corded mice start here. They keep the swap flag and lose only the battery status.
const family f_ephioth{kinds::mouse, "ephioth", "Yonder Mouse", nullptr, swaps | corded};
const family f_xanioth{kinds::mouse, "xanioth", "Zenith Mouse", nullptr, swaps | corded};
const family f_orniov{kinds::mouse, "orniov", "Atlas Mouse", nullptr, swaps | corded};
// Keyboards have no swap or scroll flag. From here to f_rosox the firmware name equals the model
// name.
const family f_ariar{kinds::keyboard, "ariar", "Brook Keyboard", "Brook Keyboard", 0};
const family f_arom{kinds::keyboard, "arom", "Cedar Keyboard", "Cedar Keyboard", 0};
const family f_vorum{kinds::keyboard, "vorum", "Delta Keyboard", "Delta Keyboard", 0};
const family f_ariav{kinds::keyboard, "ariav", "Elm Keyboard", "Elm Keyboard", 0};
const family f_yarim{kinds::keyboard, "yarim", "Fable Keyboard", "Fable Keyboard", 0};
const family f_joram{kinds::keyboard, "joram", "Gale Keyboard", "Gale Keyboard", 0};
const family f_fenos{kinds::keyboard, "fenos", "Haven Keyboard", "Haven Keyboard", 0};
const family f_uliath{kinds::keyboard, "uliath", "Iris Keyboard", "Iris Keyboard", 0};
const family f_fenis{kinds::keyboard, "fenis", "Jetty Keyboard", "Jetty Keyboard", 0};
const family f_tamian{kinds::keyboard, "tamian", "Kelp Keyboard", "Kelp Keyboard", 0};
// One of two keyboards that measure light; the other is f_orniom, which has no firmware name.
const family f_beliax{kinds::keyboard, "beliax", "Loom Keyboard", "Loom Keyboard", measures_light};
const family f_tameth{kinds::keyboard, "tameth", "Maple Keyboard", "Maple Keyboard", 0};
const family f_seluk{kinds::keyboard, "seluk", "North Keyboard", "North Keyboard", 0};
const family f_ornas{kinds::keyboard, "ornas", "Oak Keyboard", "Oak Keyboard", 0};
const family f_galear{kinds::keyboard, "galear", "Pine Keyboard", "Pine Keyboard", 0};
const family f_coriax{kinds::keyboard, "coriax", "Quay Keyboard", "Quay Keyboard", 0};
const family f_ulur{kinds::keyboard, "ulur", "Rowan Keyboard", "Rowan Keyboard", 0};
const family f_wenuth{kinds::keyboard, "wenuth", "Sorrel Keyboard", "Sorrel Keyboard", 0};
const family f_daliok{kinds::keyboard, "daliok", "Tundra Keyboard", "Tundra Keyboard", 0};
const family f_morar{kinds::keyboard, "morar", "Upland Keyboard", "Upland Keyboard", 0};
const family f_vorox{kinds::keyboard, "vorox", "Vireo Keyboard", "Vireo Keyboard", 0};
const family f_istux{kinds::keyboard, "istux", "Wharf Keyboard", "Wharf Keyboard", 0};
const family f_zelor{kinds::keyboard, "zelor", "Yew Keyboard", "Yew Keyboard", 0};
const family f_nevod{kinds::keyboard, "nevod", "Zinnia Keyboard", "Zinnia Keyboard", 0};
const family f_rosox{kinds::keyboard, "rosox", "Aspen Keyboard", "Aspen Keyboard", 0};
// From here on the keyboards have no firmware name, so make leaves that column at its default.
const family f_istad{kinds::keyboard, "istad", "Birch Keyboard", nullptr, 0};
const family f_voriom{kinds::keyboard, "voriom", "Coral Keyboard", nullptr, 0};
const family f_seliv{kinds::keyboard, "seliv", "Dove Keyboard", nullptr, 0};
const family f_fenial{kinds::keyboard, "fenial", "Eider Keyboard", nullptr, 0};
const family f_arek{kinds::keyboard, "arek", "Fern Keyboard", nullptr, 0};
const family f_quinean{kinds::keyboard, "quinean", "Garnet Keyboard", nullptr, 0};
const family f_galav{kinds::keyboard, "galav", "Heath Keyboard", nullptr, 0};
const family f_tamik{kinds::keyboard, "tamik", "Ivy Keyboard", nullptr, 0};
const family f_lumeas{kinds::keyboard, "lumeas", "Jasper Keyboard", nullptr, 0};
const family f_corath{kinds::keyboard, "corath", "Lotus Keyboard", nullptr, 0};
const family f_galex{kinds::keyboard, "galex", "Myrtle Keyboard", nullptr, 0};
const family f_quineav{kinds::keyboard, "quineav", "Nettle Keyboard", nullptr, 0};
const family f_jorin{kinds::keyboard, "jorin", "Poppy Keyboard", nullptr, 0};
const family f_isteas{kinds::keyboard, "isteas", "Raven Keyboard", nullptr, 0};
const family f_isten{kinds::keyboard, "isten", "Sage Keyboard", nullptr, 0};
const family f_tamis{kinds::keyboard, "tamis", "Tansy Keyboard", nullptr, 0};
// The only corded keyboard family, hence the only one whose rows have battery_status 0.
const family f_fenol{kinds::keyboard, "fenol", "Umber Keyboard", nullptr, corded};
const family f_orniom{kinds::keyboard, "orniom", "Violet Keyboard", nullptr, measures_light};
const family f_kalad{kinds::keyboard, "kalad", "Wold Keyboard", nullptr, 0};
const family f_tamuth{kinds::keyboard, "tamuth", "Xylem Keyboard", nullptr, 0};

}  // namespace

// Builds a fresh table on each call; vexo_catalog::rows() keeps the result. Lights come first,
// then mice, keyboards and, if enabled, presenters. The order counts, because find_nameplate,
// find_twin and find_hid_interface take the first row that fits: a second row with the same
// product id and extended model id would be hidden from find_nameplate. A new product with
// variants should have a row with model id 0, to which unknown variants fall back.
std::vector<vexo_nameplate> build_vexo_rows(bool presenters, bool stervo_dfu) {
  std::vector<vexo_nameplate> rows;
  // Room for 7 lights, 161 mice, 57 keyboards and 5 presenters, together 230, so the vector does
  // not move its rows while it grows. A larger table would still work and only reallocate.
  rows.reserve(230);
  const auto add = [&rows](vexo_nameplate row) { rows.push_back(std::move(row)); };
  // Binds the flag so that these rows can be written like the others. Inside the lambda the name
  // gated_mouse_family means the lambda itself, so the call has to name the namespace to reach the
  // function.
  const auto gated_mouse_family = [stervo_dfu](const row_args& args) {
    return hvx::devices::gated_mouse_family(args, stervo_dfu);
  };
  add(light_family_basic(0xC901, "Vexo Beacon Light", kinds::streaming_light));
  add(light_family_brightness(0xC911, "Vexo Aurora Light", kinds::streaming_light));
  add(light_family_brightness(0xC912, "Vexo Aurora Light Pro", kinds::streaming_light));
  // Same factory and codename as the two lights above, but the update kind, which listens on usage
  // page 0xFF00 instead of 0xFF43.
  add(light_family_brightness(0xC91A, "Vexo Aurora Light", kinds::streaming_light_update));
  add(light_family_rgb(0xC921, "Vexo Prism RGB Light", kinds::streaming_light));
  add(light_family_rgb(0xC922, "Vexo Prism RGB Light", kinds::streaming_light));
  add(light_family_rgb(0xC92A, "Vexo Prism RGB Light", kinds::streaming_light_update));
  // Each extended model id is one colour. Id 13 is absent, so a device that reports 13 is given
  // this first row, "Orbit Graphite".
  add(f_lumath.make({0xB001, 0x0000, 0, "Vexo Orbit Mouse", 2, 2}, "Orbit Graphite"));
  add(f_lumath.make({0xB001, 0x0000, 1, "Vexo Orbit Mouse", 2, 2}, "Orbit Off-white"));
  add(f_lumath.make({0xB001, 0x0000, 2, "Vexo Orbit Mouse", 2, 2}, "Orbit Rose"));
  add(f_lumath.make({0xB001, 0x0000, 3, "Vexo Orbit Mouse", 2, 2}, "Orbit Pale Grey"));
  add(f_lumath.make({0xB001, 0x0000, 4, "Vexo Orbit Mouse", 2, 2}, "Orbit Blue"));
  add(f_lumath.make({0xB001, 0x0000, 5, "Vexo Orbit Mouse", 2, 2}, "Orbit Green"));
  add(f_lumath.make({0xB001, 0x0000, 6, "Vexo Orbit Mouse", 2, 2}, "Orbit Lilac"));
  add(f_lumath.make({0xB001, 0x0000, 7, "Vexo Orbit Mouse", 2, 2}, "Orbit Black"));
  add(f_lumath.make({0xB001, 0x0000, 8, "Vexo Orbit Mouse", 2, 2}, "Orbit Sand"));
  add(f_lumath.make({0xB001, 0x0000, 9, "Vexo Orbit Mouse", 2, 2}, "Orbit Mint"));
  add(f_lumath.make({0xB001, 0x0000, 10, "Vexo Orbit Mouse", 2, 2}, "Orbit Coral"));
  add(f_lumath.make({0xB001, 0x0000, 11, "Vexo Orbit Mouse", 2, 2}, "Orbit Slate"));
  add(f_lumath.make({0xB001, 0x0000, 12, "Vexo Orbit Mouse", 2, 2}, "Orbit Lime"));
  add(f_lumath.make({0xB001, 0x0000, 14, "Vexo Orbit Mouse", 2, 2}, "Orbit Teal"));
  // These rows differ in nothing but the extended model id. As in the family above, 13 is left out
  // and falls back to 0.
  add(f_vorov.make({0xB002, 0x0000, 0, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 1, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 2, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 3, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 4, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 5, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 6, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 7, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 8, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 9, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 10, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 11, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 12, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB002, 0x0000, 14, "Vexo Pebble Mouse", 2, 2}));
  // Product id 0xB003 covers two families: ids 0 to 4 are the Arc Mouse, 5 to 9 the Swift Mouse.
  // An unknown id such as 10 falls back to 0 and is therefore taken for an Arc Mouse.
  add(f_morer.make({0xB003, 0x0000, 0, "Vexo Arc Mouse for Business", 1, 2}));
  add(f_morer.make({0xB003, 0x0000, 1, "Vexo Arc Mouse for Business", 1, 2}));
  add(f_morer.make({0xB003, 0x0000, 2, "Vexo Arc Mouse for Business", 1, 2}));
  add(f_morer.make({0xB003, 0x0000, 3, "Vexo Arc Mouse for Business", 1, 2}));
  add(f_morer.make({0xB003, 0x0000, 4, "Vexo Arc Mouse for Business", 1, 2}));
  add(f_corith.make({0xB003, 0x0000, 5, "Vexo Swift Mouse for Business", 1, 2}));
  add(f_corith.make({0xB003, 0x0000, 6, "Vexo Swift Mouse for Business", 1, 2}));
  add(f_corith.make({0xB003, 0x0000, 7, "Vexo Swift Mouse for Business", 1, 2}));
  add(f_corith.make({0xB003, 0x0000, 8, "Vexo Swift Mouse for Business", 1, 2}));
  add(f_corith.make({0xB003, 0x0000, 9, "Vexo Swift Mouse for Business", 1, 2}));
  add(f_ornoth.make({0xB004, 0x0000, 0, "Vexo Drift Mouse", 2, 2}, "Drift Graphite"));
  add(f_ornoth.make({0xB004, 0x0000, 1, "Vexo Drift Mouse", 2, 2}, "Drift Off-white"));
  add(f_ornoth.make({0xB004, 0x0000, 2, "Vexo Drift Mouse", 2, 2}, "Drift Rose"));
  add(f_ornoth.make({0xB004, 0x0000, 3, "Vexo Drift Mouse", 2, 2}, "Drift Pale Grey"));
  add(f_ornoth.make({0xB004, 0x0000, 4, "Vexo Drift Mouse", 2, 2}, "Drift Blue"));
  add(f_ornoth.make({0xB004, 0x0000, 5, "Vexo Drift Mouse", 2, 2}, "Drift Green"));
  add(f_ornoth.make({0xB004, 0x0000, 6, "Vexo Drift Mouse", 2, 2}, "Drift Lilac"));
  add(f_ornoth.make({0xB004, 0x0000, 7, "Vexo Drift Mouse", 2, 2}, "Drift Black"));
  add(f_xaner.make({0xB005, 0x0000, 0, "Vexo Comet Mouse for Business", 1, 1}));
  add(f_xaner.make({0xB005, 0x0000, 1, "Vexo Comet Mouse for Business", 1, 1}));
  add(f_xaner.make({0xB005, 0x0000, 2, "Vexo Comet Mouse for Business", 1, 1}));
  add(f_xaner.make({0xB005, 0x0000, 3, "Vexo Comet Mouse for Business", 1, 1}));
  add(f_lumis.make({0xB005, 0x0000, 4, "Vexo Echo Mouse for Business", 1, 1}));
  add(f_lumis.make({0xB005, 0x0000, 5, "Vexo Echo Mouse for Business", 1, 1}));
  add(f_lumis.make({0xB005, 0x0000, 6, "Vexo Echo Mouse for Business", 1, 1}));
  add(f_lumis.make({0xB005, 0x0000, 7, "Vexo Echo Mouse for Business", 1, 1}));
  add(f_arath.make({0xB006, 0x0000, 0, "Vexo Pulse Mouse for Business", 1, 2}));
  add(f_arath.make({0xB006, 0x0000, 1, "Vexo Pulse Mouse for Business", 1, 2}));
  add(f_arath.make({0xB006, 0x0000, 2, "Vexo Pulse Mouse for Business", 1, 2}));
  add(f_arath.make({0xB006, 0x0000, 3, "Vexo Pulse Mouse for Business", 1, 2}));
  add(f_zeleav.make({0xB006, 0x0000, 4, "Vexo Vista Mouse for Business", 1, 2}));
  add(f_zeleav.make({0xB006, 0x0000, 5, "Vexo Vista Mouse for Business", 1, 2}));
  add(f_zeleav.make({0xB006, 0x0000, 6, "Vexo Vista Mouse for Business", 1, 2}));
  // Both families of 0xB007 also share the second product id 0xE007, so neither id alone separates
  // Nimbus from Quill; ids 0 to 2 are the former and 3 to 5 the latter.
  add(f_istean.make({0xB007, 0xE007, 0, "Vexo Nimbus Mouse", 2, 1}));
  add(f_istean.make({0xB007, 0xE007, 1, "Vexo Nimbus Mouse", 2, 1}));
  add(f_istean.make({0xB007, 0xE007, 2, "Vexo Nimbus Mouse", 2, 1}));
  add(f_tamax.make({0xB007, 0xE007, 3, "Vexo Quill Mouse", 2, 1}));
  add(f_tamax.make({0xB007, 0xE007, 4, "Vexo Quill Mouse", 2, 1}));
  add(f_tamax.make({0xB007, 0xE007, 5, "Vexo Quill Mouse", 2, 1}));
  add(f_vorix.make({0xB008, 0x0000, 0, "Vexo Ridge Mouse", 2, 2}));
  add(f_vorix.make({0xB008, 0x0000, 1, "Vexo Ridge Mouse", 2, 2}));
  add(f_vorix.make({0xB008, 0x0000, 2, "Vexo Ridge Mouse", 2, 2}));
  add(f_jorom.make({0xB008, 0x0000, 3, "Vexo Sable Mouse", 2, 2}));
  add(f_jorom.make({0xB008, 0x0000, 4, "Vexo Sable Mouse", 2, 2}));
  add(f_jorom.make({0xB008, 0x0000, 5, "Vexo Sable Mouse", 2, 2}));
  add(f_ariod.make({0xB009, 0xE009, 0, "Vexo Tide Mouse", 2, 1}, "Tide Graphite"));
  add(f_ariod.make({0xB009, 0xE009, 1, "Vexo Tide Mouse", 2, 1}, "Tide Off-white"));
  add(f_ariod.make({0xB009, 0xE009, 2, "Vexo Tide Mouse", 2, 1}, "Tide Rose"));
  add(f_ariod.make({0xB009, 0xE009, 3, "Vexo Tide Mouse", 2, 1}, "Tide Pale Grey"));
  add(f_ariod.make({0xB009, 0xE009, 4, "Vexo Tide Mouse", 2, 1}, "Tide Blue"));
  add(f_corior.make({0xB00A, 0x0000, 0, "Vexo Umbra Mouse", 2, 2}));
  add(f_corior.make({0xB00A, 0x0000, 1, "Vexo Umbra Mouse", 2, 2}));
  add(f_corior.make({0xB00A, 0x0000, 2, "Vexo Umbra Mouse", 2, 2}));
  add(f_yarod.make({0xB00A, 0x0000, 3, "Vexo Vale Mouse", 2, 2}));
  add(f_yarod.make({0xB00A, 0x0000, 4, "Vexo Vale Mouse", 2, 2}));
  add(f_xaneath.make({0xB00B, 0x0000, 0, "Vexo Wisp Mouse", 2, 2}));
  add(f_xaneath.make({0xB00B, 0x0000, 1, "Vexo Wisp Mouse", 2, 2}));
  add(f_quineak.make({0xB00B, 0x0000, 2, "Vexo Zephyr Mouse", 2, 2}));
  add(f_quineak.make({0xB00B, 0x0000, 3, "Vexo Zephyr Mouse", 2, 2}));
  // The Pebble Mouse again under another product id, with ids 0 to 3 only. Id 4 is a row of its
  // own under 0xB002 but falls back to 0 here.
  add(f_vorov.make({0xB00C, 0x0000, 0, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB00C, 0x0000, 1, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB00C, 0x0000, 2, "Vexo Pebble Mouse", 2, 2}));
  add(f_vorov.make({0xB00C, 0x0000, 3, "Vexo Pebble Mouse", 2, 2}));
  add(f_arox.make({0xB00D, 0x0000, 0, "Vexo Flint Mouse", 2, 2}));
  add(f_arox.make({0xB00D, 0x0000, 1, "Vexo Flint Mouse", 2, 2}));
  add(f_lumem.make({0xB00D, 0x0000, 2, "Vexo Harbor Mouse", 2, 2}));
  add(f_lumem.make({0xB00D, 0x0000, 3, "Vexo Harbor Mouse", 2, 2}));
  add(f_quined.make({0xB00E, 0x0000, 0, "Vexo Ion Mouse", 2, 2}));
  add(f_quined.make({0xB00E, 0x0000, 1, "Vexo Ion Mouse", 2, 2}));
  add(f_selos.make({0xB00E, 0x0000, 2, "Vexo Jade Mouse", 2, 2}));
  add(f_selos.make({0xB00E, 0x0000, 3, "Vexo Jade Mouse", 2, 2}));
  add(f_neveak.make({0xB00F, 0xE00F, 0, "Vexo Knoll Mouse for Business", 1, 2}));
  add(f_neveak.make({0xB00F, 0xE00F, 1, "Vexo Knoll Mouse for Business", 1, 2}));
  add(f_ulex.make({0xB00F, 0xE00F, 2, "Vexo Lark Mouse for Business", 1, 2}));
  add(f_selin.make({0xB010, 0x0000, 0, "Vexo Mesa Mouse", 2, 2}));
  add(f_selin.make({0xB010, 0x0000, 1, "Vexo Mesa Mouse", 2, 2}));
  add(f_quinok.make({0xB010, 0x0000, 2, "Vexo Nova Mouse", 2, 2}));
  add(f_xanak.make({0xB011, 0x0000, 0, "Vexo Opal Mouse", 2, 2}));
  add(f_xanak.make({0xB011, 0x0000, 1, "Vexo Opal Mouse", 2, 2}));
  add(f_xanios.make({0xB011, 0x0000, 2, "Vexo Pike Mouse", 2, 2}));
  add(f_ephis.make({0xB012, 0x0000, 0, "Vexo Quartz Mouse", 2, 2}));
  add(f_ephis.make({0xB012, 0x0000, 1, "Vexo Quartz Mouse", 2, 2}));
  add(f_ulir.make({0xB012, 0x0000, 2, "Vexo Rune Mouse", 2, 2}));
  add(f_quinov.make({0xB013, 0x0000, 0, "Vexo Slate Mouse", 2, 2}));
  add(f_quinov.make({0xB013, 0x0000, 1, "Vexo Slate Mouse", 2, 2}));
  add(f_quinov.make({0xB013, 0x0000, 2, "Vexo Slate Mouse", 2, 2}));
  add(f_lumiam.make({0xB014, 0x0000, 0, "Vexo Talon Mouse", 2, 2}));
  add(f_lumiam.make({0xB014, 0x0000, 1, "Vexo Talon Mouse", 2, 2}));
  add(f_lumiam.make({0xB014, 0x0000, 2, "Vexo Talon Mouse", 2, 2}));
  add(f_wenim.make({0xB015, 0x0000, 0, "Vexo Vertex Mouse", 2, 2}));
  add(f_wenim.make({0xB015, 0x0000, 1, "Vexo Vertex Mouse", 2, 2}));
  add(f_wenim.make({0xB015, 0x0000, 2, "Vexo Vertex Mouse", 2, 2}));
  add(f_istex.make({0xB016, 0x0000, 0, "Vexo Wren Mouse", 2, 1}, "Wren Graphite"));
  add(f_istex.make({0xB016, 0x0000, 1, "Vexo Wren Mouse", 2, 1}, "Wren Off-white"));
  add(f_zeliv.make({0xB017, 0x0000, 0, "Vexo Yarrow Mouse", 2, 2}));
  add(f_zeliv.make({0xB017, 0x0000, 1, "Vexo Yarrow Mouse", 2, 2}));
  add(f_arul.make({0xB018, 0x0000, 0, "Vexo Basalt Mouse", 2, 2}));
  add(f_arul.make({0xB018, 0x0000, 1, "Vexo Basalt Mouse", 2, 2}));
  // The four stervo rows are added whether the flag is on or off, and each product id has the
  // single model id 0.
  add(gated_mouse_family({0xB019, 0x0000, 0, "Vexo Stervo Haptic Mouse", 2, 2}));
  add(gated_mouse_family({0xB01A, 0x0000, 0, "Vexo Stervo Haptic Mouse", 2, 2}));
  add(gated_mouse_family({0xB01B, 0x0000, 0, "Vexo Stervo Haptic Mouse for Mac", 2, 2}));
  add(gated_mouse_family({0xB01C, 0x0000, 0, "Vexo Stervo Haptic Mouse for Business", 1, 2}));
  // This row and the next three give the same number as product id and second product id.
  add(device_named_mouse_family({0xB01D, 0xB01D, 0, "Vexo Wireless Mouse", 2, 2}));
  add(f_roseak.make({0xB01E, 0xB01E, 0, "Vexo Cinder Receiver Mouse", 2, 2}));
  add(f_voreal.make({0xB01F, 0xB01F, 0, "Vexo Dune Receiver Mouse", 2, 2}));
  add(f_palear.make({0xB020, 0xB020, 0, "Vexo Ember Receiver Mouse", 2, 2}));
  add(f_quinax.make({0xB021, 0x0000, 0, "Vexo Fjord Mouse", 2, 2}));
  // Built from the same family as the row above, so both carry the codename "quinax"; only the
  // product id and the kind differ.
  add(update_form(f_quinax.make({0xB022, 0x0000, 0, "Vexo Fjord Mouse", 2, 2})));
  add(f_galik.make({0xB023, 0x0000, 0, "Vexo Lyra Vertical Mouse", 2, 2}));
  // The left-handed mouse has its own product id, so ids alone tell the two hands apart and no
  // extended model id is needed.
  add(left_handed(f_galik.make({0xB024, 0x0000, 0, "Vexo Lyra Vertical Mouse Left", 2, 2})));
  add(f_belead.make({0xB025, 0x0000, 0, "Vexo Lyra Vertical Mouse for Mac", 2, 2}));
  add(left_handed(f_belead.make({0xB026, 0x0000, 0, "Vexo Lyra Vertical Mouse Left for Mac", 2, 2})));
  // The only product without a row for model id 0. find_nameplate succeeds for exactly 32; asked
  // for 0 or 5 it finds neither the exact row nor a fallback and returns false.
  add(f_palud.make({0xB027, 0x0000, 32, "Vexo Grove Mouse", 2, 2}));
  add(f_palead.make({0xB028, 0x0000, 0, "Vexo Helix Mouse", 2, 2}));
  add(f_neveal.make({0xB029, 0x0000, 0, "Vexo Isle Mouse", 2, 2}));
  add(f_xanan.make({0xB02A, 0x0000, 0, "Vexo Juniper Mouse", 2, 2}));
  add(f_galak.make({0xB02B, 0x0000, 0, "Vexo Kite Mouse", 2, 2}));
  add(f_quineth.make({0xB02C, 0x0000, 0, "Vexo Lumen Mouse", 2, 2}));
  add(f_fenuk.make({0xB02D, 0x0000, 0, "Vexo Marsh Mouse", 2, 2}));
  add(f_kaliov.make({0xB02E, 0x0000, 0, "Vexo Nectar Mouse", 2, 2}));
  add(f_uliav.make({0xB02F, 0x0000, 0, "Vexo Oasis Mouse", 2, 2}));
  add(f_tamim.make({0xB030, 0x0000, 0, "Vexo Prairie Mouse", 2, 2}));
  add(f_ephan.make({0xB031, 0x0000, 0, "Vexo Quest Mouse", 2, 2}));
  add(f_moriod.make({0xB032, 0x0000, 0, "Vexo Reef Mouse", 2, 2}));
  add(f_galior.make({0xB033, 0x0000, 0, "Vexo Summit Mouse", 2, 2}));
  add(f_joriom.make({0xB034, 0x0000, 0, "Vexo Thistle Mouse", 2, 2}));
  add(f_palik.make({0xB035, 0x0000, 0, "Vexo Ulmo Mouse", 2, 2}));
  add(f_galiax.make({0xB036, 0x0000, 0, "Vexo Verge Mouse", 2, 2}));
  add(f_palos.make({0xB037, 0x0000, 0, "Vexo Willow Mouse", 2, 2}));
  add(f_kalix.make({0xB038, 0x0000, 0, "Vexo Xeno Mouse", 2, 2}));
  add(f_ephioth.make({0xB039, 0x0000, 0, "Vexo Yonder Mouse Corded", 2, 2}));
  add(f_xanioth.make({0xB03A, 0x0000, 0, "Vexo Zenith Mouse Corded", 2, 2}));
  add(f_orniov.make({0xB03B, 0x0000, 0, "Vexo Atlas Mouse Corded", 2, 2}));
  // Each keyboard row has its own product id and model id 0, so any reported model id leads to it.
  // Mac versions reuse the family and differ in product id and display name: 0xB401 and 0xB402 are
  // both "Brook Keyboard".
  add(f_ariar.make({0xB401, 0x0000, 0, "Vexo Brook Keyboard for Business", 1, 2}));
  add(f_ariar.make({0xB402, 0x0000, 0, "Vexo Brook Keyboard for Mac for Business", 1, 2}));
  add(f_arom.make({0xB403, 0x0000, 0, "Vexo Cedar Keyboard for Business", 1, 2}));
  add(f_arom.make({0xB404, 0x0000, 0, "Vexo Cedar Keyboard for Mac for Business", 1, 2}));
  add(f_vorum.make({0xB405, 0x0000, 0, "Vexo Delta Keyboard for Business", 1, 2}));
  add(f_vorum.make({0xB406, 0x0000, 0, "Vexo Delta Keyboard for Mac for Business", 1, 2}));
  add(f_ariav.make({0xB407, 0x0000, 0, "Vexo Elm Keyboard for Business", 1, 2}));
  add(f_ariav.make({0xB408, 0x0000, 0, "Vexo Elm Keyboard for Mac for Business", 1, 2}));
  add(f_yarim.make({0xB409, 0x0000, 0, "Vexo Fable Keyboard", 2, 1}));
  add(f_yarim.make({0xB40A, 0x0000, 0, "Vexo Fable Keyboard for Mac", 2, 1}));
  add(f_joram.make({0xB40B, 0x0000, 0, "Vexo Gale Keyboard", 2, 1}));
  add(f_joram.make({0xB40C, 0x0000, 0, "Vexo Gale Keyboard for Mac", 2, 1}));
  add(f_fenos.make({0xB40D, 0x0000, 0, "Vexo Haven Keyboard", 2, 1}));
  add(f_fenos.make({0xB40E, 0x0000, 0, "Vexo Haven Keyboard for Mac", 2, 1}));
  add(f_uliath.make({0xB40F, 0x0000, 0, "Vexo Iris Keyboard", 2, 1}));
  add(f_uliath.make({0xB410, 0x0000, 0, "Vexo Iris Keyboard for Mac", 2, 1}));
  add(f_fenis.make({0xB411, 0x0000, 0, "Vexo Jetty Keyboard", 2, 1}));
  add(f_fenis.make({0xB412, 0x0000, 0, "Vexo Jetty Keyboard for Mac", 2, 1}));
  add(f_tamian.make({0xB413, 0x0000, 0, "Vexo Kelp Keyboard", 2, 1}));
  add(f_tamian.make({0xB414, 0x0000, 0, "Vexo Kelp Keyboard for Mac", 2, 1}));
  add(f_beliax.make({0xB415, 0x0000, 0, "Vexo Loom Keyboard", 2, 2}));
  add(f_beliax.make({0xB416, 0x0000, 0, "Vexo Loom Keyboard for Mac", 2, 2}));
  add(f_tameth.make({0xB417, 0x0000, 0, "Vexo Maple Keyboard", 2, 2}));
  add(f_tameth.make({0xB418, 0x0000, 0, "Vexo Maple Keyboard for Mac", 2, 2}));
  add(f_seluk.make({0xB419, 0x0000, 0, "Vexo North Keyboard for Business", 1, 2}));
  add(f_ornas.make({0xB41A, 0x0000, 0, "Vexo Oak Keyboard for Business", 1, 2}));
  add(f_galear.make({0xB41B, 0x0000, 0, "Vexo Pine Keyboard for Business", 1, 2}));
  add(f_coriax.make({0xB41C, 0x0000, 0, "Vexo Quay Keyboard for Business", 1, 2}));
  add(f_ulur.make({0xB41D, 0x0000, 0, "Vexo Rowan Keyboard for Business", 1, 2}));
  add(f_wenuth.make({0xB41E, 0x0000, 0, "Vexo Sorrel Keyboard for Business", 1, 2}));
  add(f_daliok.make({0xB41F, 0x0000, 0, "Vexo Tundra Keyboard", 2, 2}));
  add(f_morar.make({0xB420, 0x0000, 0, "Vexo Upland Keyboard", 2, 2}));
  add(f_vorox.make({0xB421, 0x0000, 0, "Vexo Vireo Keyboard", 2, 2}));
  add(f_istux.make({0xB422, 0x0000, 0, "Vexo Wharf Keyboard", 2, 2}));
  add(f_zelor.make({0xB423, 0x0000, 0, "Vexo Yew Keyboard", 2, 2}));
  add(f_nevod.make({0xB424, 0x0000, 0, "Vexo Zinnia Keyboard", 2, 2}));
  add(f_rosox.make({0xB425, 0x0000, 0, "Vexo Aspen Keyboard", 2, 2}));
  add(f_istad.make({0xB426, 0x0000, 0, "Vexo Birch Keyboard", 2, 1}));
  add(f_voriom.make({0xB427, 0x0000, 0, "Vexo Coral Keyboard", 2, 1}));
  add(f_seliv.make({0xB428, 0x0000, 0, "Vexo Dove Keyboard", 2, 1}));
  add(f_fenial.make({0xB429, 0x0000, 0, "Vexo Eider Keyboard", 2, 1}));
  add(f_arek.make({0xB42A, 0x0000, 0, "Vexo Fern Keyboard", 2, 1}));
  add(f_quinean.make({0xB42B, 0x0000, 0, "Vexo Garnet Keyboard", 2, 1}));
  add(f_galav.make({0xB42C, 0x0000, 0, "Vexo Heath Keyboard", 2, 1}));
  add(f_tamik.make({0xB42D, 0x0000, 0, "Vexo Ivy Keyboard", 2, 1}));
  add(f_lumeas.make({0xB42E, 0x0000, 0, "Vexo Jasper Keyboard", 2, 1}));
  add(f_corath.make({0xB42F, 0x0000, 0, "Vexo Lotus Keyboard", 2, 1}));
  // This row and the next seven are the keyboards with a second product id, each 0x3000 above the
  // first: 0xB430 gives 0xE430.
  add(f_galex.make({0xB430, 0xE430, 0, "Vexo Myrtle Keyboard", 2, 2}));
  add(f_quineav.make({0xB431, 0xE431, 0, "Vexo Nettle Keyboard", 2, 2}));
  add(f_jorin.make({0xB432, 0xE432, 0, "Vexo Poppy Keyboard", 2, 2}));
  add(f_isteas.make({0xB433, 0xE433, 0, "Vexo Raven Keyboard", 2, 2}));
  add(f_isten.make({0xB434, 0xE434, 0, "Vexo Sage Keyboard", 2, 2}));
  add(f_tamis.make({0xB435, 0xE435, 0, "Vexo Tansy Keyboard", 2, 2}));
  add(f_fenol.make({0xB436, 0xE436, 0, "Vexo Umber Keyboard", 2, 2}));
  add(f_orniom.make({0xB437, 0xE437, 0, "Vexo Violet Keyboard", 2, 2}));
  // The two rows with visibility 0. The HID filters and find_nameplate do not look at visibility,
  // so both keyboards are still detected and found.
  add(f_kalad.make({0xB438, 0x0000, 0, "Vexo Wold Keyboard", 2, 0}));
  add(f_tamuth.make({0xB439, 0x0000, 0, "Vexo Xylem Keyboard", 2, 0}));
  // Without the flag there is no presenter row at all, so collect_hid_usages adds no filter for
  // one and the other lookups fail for these ids.
  if (presenters) {
    add(presenter_row({0xD001, 0xE301, 0, "Vexo Halvern Presenter", 2, listed}, "halvern"));
    // Ids 0 and 1 are the plain presenter, 2 and 3 the Plus, all with codename "pointris". An
    // unknown id such as 4 falls back to this row and shows the name without "Plus".
    add(presenter_row({0xD011, 0xE311, 0, "Vexo Pointris Presenter", 2, listed}, "pointris"));
    add(presenter_row({0xD011, 0xE311, 1, "Vexo Pointris Presenter", 2, listed}, "pointris"));
    add(presenter_row({0xD011, 0xE311, 2, "Vexo Pointris Presenter Plus", 2, listed}, "pointris"));
    add(presenter_row({0xD011, 0xE311, 3, "Vexo Pointris Presenter Plus", 2, listed}, "pointris"));
  }
  return rows;
}

}  // namespace hvx::devices
