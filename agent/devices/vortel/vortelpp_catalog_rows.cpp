// The rows of the Vortel catalog, list by list and in list order: what the family fixes (packet
// tags, report lengths, capability sets, firmware components), filled in with the deployment's
// ids and names of vortelpp_products.h.
#include "agent/devices/vortel/vortelpp_catalog_rows.h"

#include <initializer_list>

#include "agent/devices/vortel/vortelpp_products.h"

namespace hvx::devices::vortelpp_rows {

namespace {

namespace cfg = vortelpp_products;
using hardware_device::FirmwareVersion;
using plate = vortelpp_nameplate;
using flag = bool vortelpp_nameplate::*;

constexpr std::uint16_t V = cfg::maker_vid;
constexpr std::uint16_t B = cfg::bt_company_id;
constexpr std::uint16_t S = cfg::second_vid;
constexpr std::uint16_t R = cfg::pd_chip_vid;

constexpr std::uint16_t wired_tag = 0x22F1;
constexpr std::uint16_t wired_pro_tag = 0x5023;
constexpr std::uint16_t dock_tag = 0x0111;
constexpr std::uint16_t bluetooth_tag = 0x13A0;

const std::vector<std::string> six_languages = {"en", "de", "es", "fr", "it", "pt"};
const std::vector<std::string> four_languages = {"de", "es", "fr", "en"};

fw_component component(const char* key, const char* updater, std::vector<std::string> kinds, std::uint32_t method,
                       std::uint32_t flags, std::int64_t weight, bool requires_next) {
  return fw_component{key, updater, std::move(kinds), method, flags, weight, requires_next};
}

// Component sets.
std::vector<fw_component> wired() { return {component("headset", "HeadsetCableUpdater", {}, 2, 0, 0, false)}; }
std::vector<fw_component> wired_vortel() { return {component("headset", "VortelUpdater", {}, 2, 0, 0, false)}; }
std::vector<fw_component> ota(const char* updater, std::vector<std::string> kinds = {}) {
  return {component("headsetOta", updater, std::move(kinds), 2, 0, 0, false)};
}
std::vector<fw_component> quenzal_pair() {
  return {component("headsetOta", "QuenzalUpdater", {"qcom"}, 2, 0, 0, false),
          component("pemrik", "VortelUpdater", {"pemrik"}, 2, 0, 0, false)};
}

}  // namespace

std::vector<fw_component> dock_components() {
  return {component("pd", "ZubrikRealtekUpdater", {"RTS5450M", "PD"}, 0, 1, 15, false),
          component("mHub", "ZubrikRealtekUpdater", {cfg::main_hub_board, "MHUB"}, 0, 1, 15, false),
          component("aHub", "ZubrikRealtekUpdater", {cfg::audio_hub_board, "AHUB"}, 0, 1, 15, false),
          component("hHub", "ZubrikRealtekUpdater", {cfg::hub_board, "HHUB"}, 0, 1, 10, false),
          component("mst", "ZubrikRealtekUpdater", {"RTD2142", "MST"}, 0, 1, 200, false),
          component("brindleSoftFirmware", "VexoUpdater", {"MPR"}, 0, 0, 30, true),
          component("brindleMainFirmware", "VexoUpdater", {"MPR"}, 0, 0, 15, false),
          component("hub", "VortelUpdater", {"zubrik"}, 2, 0, 120, false)};
}

namespace {

// A chip's own component: the dock's component of its key, updatable only from a file.
std::vector<fw_component> chip_component(const char* key, std::uint32_t method = 1) {
  for (auto c : dock_components()) {
    if (c.key == key) {
      c.method = method;
      return {c};
    }
  }
  return {};
}

void set(plate& p, std::initializer_list<flag> flags) {
  for (auto f : flags) p.*f = true;
}

// Capability sets.
void wired_a(plate& p) {
  set(p, {&plate::rotate_to_mute, &plate::two_state_voice_prompt, &plate::sidetone, &plate::mic_level});
}
void wired_b(plate& p) { set(p, {&plate::two_state_voice_prompt, &plate::sidetone, &plate::mic_level}); }
void wired_c(plate& p) {
  set(p, {&plate::two_state_voice_prompt, &plate::sidetone, &plate::mic_level, &plate::anti_startle});
}
void wired_pro(plate& p) {
  set(p, {&plate::button_customization, &plate::rotate_to_mute, &plate::deep_sleep_timer,
          &plate::voice_prompt_language, &plate::three_state_voice_prompt, &plate::sidetone, &plate::mic_level,
          &plate::five_state_anc, &plate::anti_startle, &plate::noise_exposure, &plate::anc_button_customization,
          &plate::anc_long_press, &plate::silent_fw_transfer, &plate::silent_fw_install, &plate::mic_eq,
          &plate::immersive_call});
}
void dock(plate& p, bool meeting_alert) {
  set(p, {&plate::device_rename, &plate::mic_level});
  p.meeting_alert = meeting_alert;
}
void bt_a(plate& p) {
  set(p, {&plate::button_customization, &plate::connection_history, &plate::device_rename, &plate::rotate_to_mute,
          &plate::sleep_timer, &plate::unreliable_arrival, &plate::voice_prompt_language,
          &plate::two_state_voice_prompt, &plate::sidetone, &plate::mic_level, &plate::sbc_bitpool,
          &plate::two_state_anc, &plate::battery_status});
}
void buds(plate& p, bool newer) {
  set(p, {&plate::button_customization, &plate::connection_history, &plate::device_rename, &plate::in_ear_detection,
          &plate::sleep_timer, &plate::two_state_voice_prompt, &plate::read_rfcomm_channel,
          &plate::dongle_connection_priority, &plate::battery_status});
  (newer ? p.four_state_anc : p.three_state_anc) = true;
}
void bt_b(plate& p, bool read_channel) {
  set(p, {&plate::connection_history, &plate::device_rename, &plate::rotate_to_mute, &plate::sleep_timer,
          &plate::voice_prompt_language, &plate::two_state_voice_prompt, &plate::sidetone, &plate::mic_level,
          &plate::battery_status});
  p.read_rfcomm_channel = read_channel;
}
void bt_c(plate& p, bool newer) {
  set(p, {&plate::connection_history, &plate::device_rename, &plate::rotate_to_mute, &plate::sleep_timer,
          &plate::unreliable_bt_enumeration, &plate::voice_prompt_language, &plate::three_state_voice_prompt,
          &plate::sidetone, &plate::mic_level, &plate::read_rfcomm_channel, &plate::four_state_anc, &plate::auto_pause,
          &plate::auto_mute, &plate::auto_answer, &plate::anti_startle, &plate::noise_exposure,
          &plate::noise_reduction_level, &plate::anc_button_customization, &plate::touch_sensor,
          &plate::personalized_eq, &plate::battery_status});
  p.anc_long_press = newer;
}
void bt_pro(plate& p, bool with_ids) {
  set(p, {&plate::button_customization, &plate::connection_history, &plate::device_rename, &plate::rotate_to_mute,
          &plate::sleep_timer, &plate::voice_prompt_language, &plate::three_state_voice_prompt, &plate::sidetone,
          &plate::mic_level, &plate::read_rfcomm_channel, &plate::five_state_anc, &plate::anti_startle,
          &plate::noise_exposure, &plate::anc_button_customization, &plate::anc_long_press, &plate::battery_status,
          &plate::silent_fw_transfer, &plate::battery_saver, &plate::mic_eq});
  p.silent_fw_install = with_ids;
}
void bt_pro2(plate& p, bool with_ids) {
  set(p, {&plate::button_config, &plate::connection_history, &plate::device_rename, &plate::sleep_timer,
          &plate::deep_sleep_timer, &plate::long_sleep, &plate::voice_prompt_language,
          &plate::three_state_voice_prompt, &plate::sidetone, &plate::mic_level, &plate::read_rfcomm_channel,
          &plate::five_state_anc, &plate::anti_startle, &plate::noise_exposure, &plate::anc_button_customization,
          &plate::anc_long_press, &plate::battery_status, &plate::silent_fw_transfer, &plate::battery_saver,
          &plate::transparency_impact, &plate::wind_detection});
  p.silent_fw_install = with_ids;
}

// A finished row of the product: its names, ids and model id, listed.
plate row(product_kind kind, const cfg::names& names, std::uint16_t vid, std::uint16_t pid, std::uint8_t model) {
  plate p;
  p.kind = kind;
  p.vendor_id = vid;
  p.product_id = pid;
  p.codename = names.key;
  p.display_name = names.model;
  p.firmware_name = names.firmware;
  p.model_name = names.family;
  p.model_id = model;
  p.visibility = listed;
  return p;
}

// Takes another product's model, firmware and family names.
void show_as(plate& p, const cfg::names& names, bool firmware = true) {
  p.display_name = names.model;
  if (firmware) p.firmware_name = names.firmware;
  p.model_name = names.family;
}

firmware_range older_than(FirmwareVersion split) { return {FirmwareVersion(), split, 2}; }
firmware_range from(FirmwareVersion split) { return {split, FirmwareVersion::unknown(), 3}; }
FirmwareVersion version(int major, int minor, int build) {
  return FirmwareVersion(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor),
                         static_cast<std::uint16_t>(build), std::nullopt, hardware_device::Component::MAIN);
}

// A wired product: its headset row and the row of its bootloader interface.
void wired_pair(std::vector<plate>& out, const cfg::product& p, std::uint16_t pid, std::uint32_t market,
                void (*flags)(plate&)) {
  plate headset = row(kinds::vortel_headset, p.text, V, pid, p.model[0]);
  headset.update_mode = 7;
  headset.market_type = market;
  headset.packet_tag = wired_tag;
  headset.firmware_components = wired();
  flags(headset);
  plate bootloader = row(kinds::vortel_headset_update, p.text, V, pid, 0);
  bootloader.update_mode = 7;
  bootloader.market_type = market;
  bootloader.firmware_components = wired();
  out.push_back(headset);
  out.push_back(bootloader);
}

plate wired_pro_row(const cfg::product& p, std::uint8_t model, std::uint32_t market) {
  plate r = row(kinds::vortel_headset, p.text, V, p.pid[0], model);
  r.update_mode = 3;
  r.market_type = market;
  r.packet_tag = wired_pro_tag;
  r.eq_kind = 5;
  r.prompt_languages = four_languages;
  r.firmware_components = wired_vortel();
  r.max_report_length = 64;
  wired_pro(r);
  return r;
}

plate dock_row(const cfg::product& p, bool meeting_alert) {
  plate r = row(kinds::vortel_dock, p.text, V, p.pid[0], p.model[0]);
  r.update_mode = 3;
  r.market_type = 1;
  r.packet_tag = dock_tag;
  r.eq_kind = 3;
  r.firmware_components = dock_components();
  r.build_type_rule = 1;
  r.fw_setting = 7;
  r.color_code = true;
  dock(r, meeting_alert);
  return r;
}

plate chip_row(const cfg::product& p, std::uint16_t vid, std::uint16_t pid, std::vector<fw_component> components) {
  plate r = row(kinds::no_product, p.text, vid, pid, 0);
  r.update_mode = 12;
  r.market_type = 0;
  r.firmware_components = std::move(components);
  r.visibility = supported;
  return r;
}

// The settings every row of a Bluetooth product shares.
struct bt_product {
  product_kind kind;
  std::uint32_t update_method;
  std::uint32_t market;
  std::uint32_t eq_kind;
  const std::vector<std::string>* languages;
  std::vector<std::uint8_t> channels;
  std::vector<fw_component> components;
  bool bridge_peripheral = true;
  bool color_code = false;
  std::uint8_t fw_flag = 0;
};

plate bt_row(const bt_product& b, const cfg::names& names, std::uint16_t vid, std::uint16_t pid, std::uint8_t model) {
  plate r = row(b.kind, names, vid, pid, model);
  r.update_mode = b.update_method;
  r.market_type = b.market;
  r.eq_kind = b.eq_kind;
  if (b.languages) r.prompt_languages = *b.languages;
  r.packet_tag = bluetooth_tag;
  r.rfcomm_channels = b.channels;
  r.firmware_components = b.components;
  r.bridge_peripheral = b.bridge_peripheral;
  r.color_code = b.color_code;
  r.fw_flag = b.fw_flag;
  return r;
}

// Trevvan, TrevvanPlus and Quillo: under V, under S, without ids, and the receiver edition.
void trevvan_like(std::vector<plate>& out, const cfg::product& p, std::uint32_t market, const cfg::names* receiver_names,
                  const cfg::names* plain_names) {
  const bt_product b{9, 4, market, 2, &six_languages, {1}, ota("VortelUpdater")};
  const std::uint16_t pid = p.pid[0];
  const std::uint8_t model = p.model[0];
  plate rows[4] = {bt_row(b, p.text, V, pid, model), bt_row(b, p.text, S, pid, model), bt_row(b, p.text, 0, 0, model),
                   bt_row(b, p.text, 0, 0, model)};
  rows[3].receiver_edition = true;
  if (plain_names) show_as(rows[2], *plain_names);
  if (receiver_names) show_as(rows[3], *receiver_names);
  for (auto& r : rows) {
    bt_a(r);
    out.push_back(r);
  }
}

void tovalk(std::vector<plate>& out) {
  const auto& p = cfg::tovalk;
  const bt_product b{10, 5, 1, 4, nullptr, {20, 21}, ota("QuenzalUpdater"), false, true};
  const auto split = version(6, 23, 0);
  for (bool newer : {false, true}) {
    plate rows[3] = {bt_row(b, p.text, V, p.pid[0], p.model[0]), bt_row(b, p.text, 0, 0, p.model[0]),
                     bt_row(b, p.text, 0, 0, p.model[0])};
    rows[2].receiver_edition = true;
    show_as(rows[2], cfg::tovalk_receiver, false);
    for (auto& r : rows) {
      r.firmware_versions = newer ? from(split) : older_than(split);
      buds(r, newer);
      out.push_back(r);
    }
  }
}

// A Bluetooth product with one row per id pair given, each product id with its model id.
void bt_product_rows(std::vector<plate>& out, const bt_product& b, const cfg::product& p,
                     std::initializer_list<std::pair<std::uint16_t, int>> ids, void (*flags)(plate&, bool),
                     bool flag_argument) {
  for (const auto& [vid, which] : ids) {
    const std::uint16_t pid = vid == 0 ? 0 : p.pid[which];
    plate r = bt_row(b, p.text, vid, pid, p.model[which]);
    flags(r, flag_argument);
    out.push_back(r);
  }
}

void tarsk_like(std::vector<plate>& out, const cfg::product& p, std::uint32_t market,
                std::initializer_list<std::pair<std::uint16_t, int>> ids, bool read_channel) {
  const bt_product b{9, 1, market, 2, &six_languages, {6}, ota("TarskUpdater"), true, true};
  bt_product_rows(out, b, p, ids, bt_b, read_channel);
}

void quenzal_like(std::vector<plate>& out, const cfg::product& p, std::uint32_t market) {
  const bt_product b{9, 11, market, 2, nullptr, {1, 15}, quenzal_pair(), true, false, 1};
  const auto split = version(1, 3, 42);
  for (std::uint16_t vid : {B, std::uint16_t{0}}) {
    for (bool newer : {false, true}) {
      plate r = bt_row(b, p.text, vid, vid == 0 ? 0 : p.pid[0], p.model[0]);
      r.firmware_versions = newer ? from(split) : older_than(split);
      bt_c(r, newer);
      out.push_back(r);
    }
  }
}

void pro_like(std::vector<plate>& out, const cfg::product& p, std::uint32_t market, void (*flags)(plate&, bool)) {
  const bt_product b{9, 3, market, 5, &four_languages, {8, 15}, ota("VortelUpdater", {"pemrik"})};
  plate with_ids = bt_row(b, p.text, B, p.pid[0], p.model[0]);
  flags(with_ids, true);
  plate without = bt_row(b, p.text, 0, 0, p.model[0]);
  flags(without, false);
  out.push_back(with_ids);
  out.push_back(without);
}

}  // namespace

std::vector<vortelpp_nameplate> usb_list() {
  std::vector<plate> out;
  wired_pair(out, cfg::morvick, cfg::morvick.pid[0], 1, wired_a);
  wired_pair(out, cfg::pemmick, cfg::pemmick.pid[0], 1, wired_b);
  wired_pair(out, cfg::varsk, cfg::varsk.pid[0], 2, wired_a);
  wired_pair(out, cfg::dulmire, cfg::dulmire.pid[0], 1, wired_c);
  wired_pair(out, cfg::dulmire, cfg::dulmire.pid[1], 1, wired_c);
  wired_pair(out, cfg::gannick, cfg::gannick.pid[0], 1, wired_c);
  out.push_back(wired_pro_row(cfg::hollin, cfg::hollin.model[0], 1));
  out.push_back(wired_pro_row(cfg::hollin, cfg::hollin.model[1], 1));
  out.push_back(wired_pro_row(cfg::fennow, cfg::fennow.model[0], 2));
  out.push_back(wired_pro_row(cfg::gorrick, cfg::gorrick.model[0], 2));
  out.push_back(dock_row(cfg::zubrik, true));
  out.push_back(dock_row(cfg::zubrik_teams, false));
  for (const auto* chip : {&cfg::mhub_chip, &cfg::hhub_chip, &cfg::ahub_chip}) {
    const char* key = chip == &cfg::mhub_chip ? "mHub" : chip == &cfg::hhub_chip ? "hHub" : "aHub";
    plate r = chip_row(*chip, V, chip->pid[0], chip_component(key));
    r.version_from_parent = true;
    out.push_back(r);
  }
  return out;
}

std::vector<vortelpp_nameplate> auxiliary_list(bool on_macos_13) {
  const auto pd = chip_component("pd", on_macos_13 ? 0 : 1);
  return {chip_row(cfg::pd_chip, R, cfg::pd_chip.pid[0], pd), chip_row(cfg::pd_chip, V, cfg::pd_chip.pid[1], pd)};
}

std::vector<vortelpp_nameplate> bluetooth_list() {
  std::vector<plate> out;
  trevvan_like(out, cfg::trevvan, 1, &cfg::trevvan_plus.text, nullptr);
  trevvan_like(out, cfg::trevvan_plus, 1, nullptr, &cfg::trevvan.text);
  trevvan_like(out, cfg::quillo, 2, nullptr, nullptr);
  tovalk(out);
  tarsk_like(out, cfg::tarsk, 2, {{V, 0}, {0, 0}}, true);
  tarsk_like(out, cfg::kestin, 2, {{V, 0}, {0, 0}}, true);
  tarsk_like(out, cfg::lorvel, 2, {{V, 0}, {0, 0}}, true);
  tarsk_like(out, cfg::pashen, 2, {{V, 0}, {B, 0}, {0, 0}}, false);
  tarsk_like(out, cfg::sovrak, 2, {{V, 0}, {B, 0}, {0, 0}}, false);
  tarsk_like(out, cfg::tamsin, 1, {{V, 0}, {B, 0}, {0, 0}, {V, 1}, {B, 1}, {0, 1}, {V, 2}, {B, 2}, {0, 2}}, false);
  tarsk_like(out, cfg::ulver, 1, {{V, 0}, {0, 0}}, true);
  tarsk_like(out, cfg::vessick, 1, {{B, 0}, {0, 0}, {B, 1}, {0, 1}}, false);
  quenzal_like(out, cfg::quenzal, 1);
  quenzal_like(out, cfg::wendrel, 2);
  pro_like(out, cfg::yarrick, 1, bt_pro);
  pro_like(out, cfg::zennet, 2, bt_pro);
  pro_like(out, cfg::abrell, 2, bt_pro);
  pro_like(out, cfg::calvrin, 1, bt_pro2);
  pro_like(out, cfg::dorsk, 2, bt_pro2);
  pro_like(out, cfg::elvint, 2, bt_pro2);
  plate any;
  any.kind = kinds::primary_earbud;
  any.vendor_id = 0xFFFF;
  any.product_id = 0xFFFF;
  any.packet_tag = bluetooth_tag;
  any.read_rfcomm_channel = true;
  out.push_back(any);
  return out;
}

std::vector<vortelpp_nameplate> secondary_list() {
  plate r;
  r.kind = kinds::secondary_earbud;
  r.display_name = cfg::secondary_earbud_name;
  r.model_id = cfg::tovalk.model[0];
  r.market_type = 1;
  r.color_code = true;
  r.battery_status = true;
  return {r};
}

std::vector<aux_component> aux_component_list() {
  return {{component("mst", "ZubrikRealtekUpdater", {"RTD2142", "MST"}, 1, 1, 200, false), revision_range{}}};
}

}  // namespace hvx::devices::vortelpp_rows
