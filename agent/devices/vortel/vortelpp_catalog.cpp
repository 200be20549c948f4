// The Vortel catalog's lookups and the capabilities of a row.
#include "agent/devices/vortel/vortelpp_catalog.h"

#include <algorithm>
#include <set>

#include "agent/devices/vortel/vortelpp_catalog_rows.h"

namespace hvx::devices {

namespace {

constexpr std::uint16_t any_id = 0xFFFF;

bool in_u16(std::int32_t id) { return id >= 0 && id <= 0xFFFF; }

bool same_ids(const vortelpp_nameplate& row, std::int32_t vid, std::int32_t pid) {
  return in_u16(vid) && in_u16(pid) && row.vendor_id == vid && row.product_id == pid;
}

const vortelpp_nameplate* first_with_ids(const std::vector<vortelpp_nameplate>& rows, std::int32_t vid,
                                         std::int32_t pid) {
  for (const auto& row : rows) {
    if (same_ids(row, vid, pid)) return &row;
  }
  return nullptr;
}

// Bluetooth rows first, then USB rows.
const vortelpp_nameplate* first_bt_then_usb(const vortelpp_catalog& c, std::int32_t vid, std::int32_t pid) {
  if (const auto* row = first_with_ids(c.bluetooth_rows(), vid, pid)) return row;
  return first_with_ids(c.usb_rows(), vid, pid);
}

bool usage_listed(product_kind kind, std::int32_t usage_page, std::int32_t usage) {
  return std::any_of(std::begin(vortelpp_hid_usages), std::end(vortelpp_hid_usages), [&](const hid_usage_row& u) {
    return u.kind == kind && static_cast<std::int32_t>(u.usage_page) == usage_page &&
           static_cast<std::int32_t>(u.usage) == usage;
  });
}

}  // namespace

bool contains(const firmware_range& range, const hardware_device::FirmwareVersion& v) {
  if ((range.bounds & 2) != 0) {
    if (v < range.min) return false;
  } else if (!(range.min < v)) {
    return false;
  }
  return (range.bounds & 1) != 0 ? !(range.max < v) : v < range.max;
}

bool contains(const revision_range& range, std::uint8_t revision) {
  if ((range.bounds & 2) != 0) {
    if (revision < range.lowest) return false;
  } else if (!(range.lowest < revision)) {
    return false;
  }
  return (range.bounds & 1) != 0 ? revision <= range.highest : revision < range.highest;
}

bool is_bridge_compatible_method(int update_method) { return update_method == 1 || update_method == 4; }

hvx::protocol::devices::Capabilities capabilities_from_nameplate(const vortelpp_nameplate& p) {
  hvx::protocol::devices::Capabilities c;
  c.set_sleep_timer(p.sleep_timer);
  c.set_button_customization(p.button_customization || p.button_config);
  c.set_voice_prompt_language(p.voice_prompt_language);
  c.set_device_rename(p.device_rename);
  c.set_connection_history(p.connection_history);
  c.set_rotate_to_mute(p.rotate_to_mute);
  c.set_color_code(p.color_code);
  c.set_meeting_alert(p.meeting_alert);
  c.set_in_ear_detection(p.in_ear_detection);
  c.set_two_state_voice_prompt(p.two_state_voice_prompt);
  c.set_two_state_anc(p.two_state_anc);
  c.set_busy_light(p.busy_light);
  c.set_sidetone(p.sidetone);
  c.set_three_state_anc(p.three_state_anc);
  c.set_mic_level(p.mic_level);
  c.set_sbc_bitpool(p.sbc_bitpool);
  c.set_four_state_anc(p.four_state_anc);
  c.set_anc_button_customization(p.anc_button_customization);
  c.set_auto_pause(p.auto_pause);
  c.set_auto_mute(p.auto_mute);
  c.set_auto_answer(p.auto_answer);
  c.set_anti_startle(p.anti_startle);
  c.set_noise_exposure(p.noise_exposure);
  c.set_noise_reduction(p.noise_reduction);
  c.set_three_state_voice_prompt(p.three_state_voice_prompt);
  c.set_bridge_compatible_fwu(is_bridge_compatible_method(static_cast<int>(p.update_mode)));
  c.set_battery_status(p.battery_status);
  c.set_noise_reduction_level(p.noise_reduction_level);
  c.set_dongle_connection_priority(p.dongle_connection_priority);
  c.set_touch_sensor(p.touch_sensor);
  c.set_standard_eq(p.eq_kind != 0);
  c.set_personalized_eq(p.personalized_eq);
  c.set_anc_long_press(p.anc_long_press);
  c.set_five_state_anc(p.five_state_anc);
  c.set_battery_saver(p.battery_saver);
  c.set_mic_eq(p.mic_eq);
  c.set_immersive_call(p.immersive_call);
  c.set_silent_fw_transfer(p.silent_fw_transfer);
  c.set_deep_sleep_timer(p.deep_sleep_timer);
  c.set_long_sleep(p.long_sleep);
  c.set_transparency_impact(p.transparency_impact);
  c.set_wind_detection(p.wind_detection);
  return c;
}

vortelpp_catalog::vortelpp_catalog(bool on_macos_13)
    : usb_(vortelpp_rows::usb_list()),
      auxiliary_(vortelpp_rows::auxiliary_list(on_macos_13)),
      bluetooth_(vortelpp_rows::bluetooth_list()),
      secondary_(vortelpp_rows::secondary_list()),
      aux_components_(vortelpp_rows::aux_component_list()) {}

std::vector<vortelpp_firmware_product> vortelpp_catalog::firmware_products() const {
  std::vector<vortelpp_firmware_product> products;
  for (const auto* list : {&bluetooth_, &usb_, &auxiliary_}) {
    for (const auto& row : *list) {
      if (row.firmware_name.empty() || row.firmware_components.empty() || row.update_mode == 0) continue;
      products.push_back(
          {static_cast<std::uint32_t>(row.vendor_id) | (static_cast<std::uint32_t>(row.product_id) << 16),
           row.firmware_name});
    }
  }
  return products;
}

device_detection::bt_filter vortelpp_catalog::bluetooth_filter() const {
  device_detection::bt_filter filter;
  for (const auto& row : bluetooth_) {
    const int vid = row.vendor_id;
    const int pid = row.product_id;
    if (vid != 0 && pid != 0 && !filter.is_supported(vid, pid)) filter.m_bt_devices.add(vid, pid);
    if (row.read_rfcomm_channel && !filter.needs_rfcomm_channel(vid, pid)) filter.m_dynamic_rfcomm_devices.add(vid, pid);
    if (row.unreliable_bt_enumeration && !filter.has_unreliable_enumeration(vid, pid)) {
      filter.m_unreliable_enumeration_devices.add(vid, pid);
    }
  }
  return filter;
}

void vortelpp_catalog::collect_hid_usages(std::vector<hid_usage_match>& out) const {
  for (const auto& row : usb_) {
    for (const auto& usage : vortelpp_hid_usages) {
      if (usage.kind != row.kind) continue;
      out.push_back({row.vendor_id, row.product_id, static_cast<std::int32_t>(usage.usage_page),
                     static_cast<std::int32_t>(usage.usage)});
    }
  }
}

std::vector<usb_id> vortelpp_catalog::usb_ids() const {
  std::vector<usb_id> ids;
  for (const auto& row : auxiliary_) ids.emplace_back(row.vendor_id, row.product_id);
  return ids;
}

std::vector<std::pair<std::string, std::string>> vortelpp_catalog::product_alias_pairs() const {
  return {{"TrevvanPlus", "Trevvan"}};
}

int vortelpp_catalog::find_bluetooth_kind(std::int32_t vendor_id, std::int32_t product_id) const {
  const auto* row = first_with_ids(bluetooth_, vendor_id, product_id);
  return row ? row->kind : 0;
}

int vortelpp_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  for (const auto& row : usb_) {
    if (!same_ids(row, info.vendor_id, info.product_id)) continue;
    if (usage_listed(row.kind, info.usage_page, info.usage)) return row.kind;
  }
  return 0;
}

int vortelpp_catalog::find_usb_kind(std::int32_t vendor_id, std::int32_t product_id) const {
  if (const auto* row = first_with_ids(auxiliary_, vendor_id, product_id)) return row->kind;
  const auto* row = first_with_ids(usb_, vendor_id, product_id);
  return row ? row->kind : 0;
}

std::vector<std::uint8_t> vortelpp_catalog::rfcomm_channels(std::int32_t vendor_id, std::int32_t product_id) const {
  const auto* row = first_with_ids(bluetooth_, vendor_id, product_id);
  return row ? row->rfcomm_channels : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> vortelpp_catalog::all_rfcomm_channels() const {
  std::set<std::uint8_t> all;
  for (const auto& row : bluetooth_) all.insert(row.rfcomm_channels.begin(), row.rfcomm_channels.end());
  return {all.begin(), all.end()};
}

std::uint16_t vortelpp_catalog::packet_tag(std::uint16_t vendor_id, std::uint16_t product_id) const {
  const auto* row = first_bt_then_usb(*this, vendor_id, product_id);
  return row ? row->packet_tag : 0;
}

std::uint16_t vortelpp_catalog::max_report_length(std::uint16_t vendor_id, std::uint16_t product_id) const {
  const auto* row = first_bt_then_usb(*this, vendor_id, product_id);
  return row ? row->max_report_length : 0;
}

bool vortelpp_catalog::is_bridge_peripheral(int vendor_id, int product_id) const {
  if (vendor_id == 0 || product_id == 0) return false;
  const auto* row = first_with_ids(bluetooth_, vendor_id, product_id);
  return row != nullptr && row->bridge_peripheral;
}

bool vortelpp_catalog::unreliable_arrival(std::uint16_t vendor_id, std::uint16_t product_id) const {
  const auto* row = first_with_ids(bluetooth_, vendor_id, product_id);
  return row != nullptr && row->unreliable_arrival;
}

bool vortelpp_catalog::identify(std::uint8_t model_id, std::uint16_t vendor_id, std::uint16_t product_id,
                                bool receiver_edition, const hardware_device::FirmwareVersion& version,
                                vortelpp_nameplate& out) const {
  for (const auto& row : bluetooth_) {
    if (row.model_id != model_id || row.receiver_edition != receiver_edition) continue;
    if (vendor_id != any_id && row.vendor_id != vendor_id) continue;
    if (product_id != any_id && row.product_id != product_id) continue;
    if (!contains(row.firmware_versions, version)) continue;
    out = row;
    return true;
  }
  for (const auto& row : usb_) {
    if (row.model_id == model_id && row.vendor_id == vendor_id && row.product_id == product_id &&
        contains(row.firmware_versions, version)) {
      out = row;
      return true;
    }
  }
  return false;
}

bool vortelpp_catalog::find_usb_nameplate(std::uint16_t vendor_id, std::uint16_t product_id,
                                          std::optional<std::uint8_t> revision, vortelpp_nameplate& out) const {
  for (const auto* list : {&usb_, &auxiliary_}) {
    for (const auto& row : *list) {
      if (!same_ids(row, vendor_id, product_id)) continue;
      if (revision && !contains(row.hardware_revisions, *revision)) continue;
      out = row;
      return true;
    }
  }
  return false;
}

bool vortelpp_catalog::find_secondary(std::uint8_t model_id, vortelpp_nameplate& out) const {
  for (const auto& row : secondary_) {
    if (row.model_id == model_id) {
      out = row;
      return true;
    }
  }
  return false;
}

bool vortelpp_catalog::find_twin_ids(std::uint16_t vendor_id, std::uint16_t product_id,
                                     std::pair<int, int>& out) const {
  const auto* row = first_with_ids(usb_, vendor_id, product_id);
  if (row == nullptr || row->codename.empty()) return false;
  const product_kind twin = twin_product_kind(row->kind);
  if (twin == 0) return false;
  for (const auto& candidate : usb_) {
    if (candidate.kind == twin && candidate.codename == row->codename) {
      out = {candidate.vendor_id, candidate.product_id};
      return true;
    }
  }
  return false;
}

bool vortelpp_catalog::find_aux_component(const std::string& name, std::uint8_t revision, fw_component& out) const {
  for (const auto& entry : aux_components_) {
    if (entry.component.key == name && contains(entry.hardware_revisions, revision)) {
      out = entry.component;
      return true;
    }
  }
  return false;
}

std::pair<std::uint16_t, std::uint16_t> vortelpp_catalog::find_ids_by_model(std::uint8_t model_id,
                                                                             bool bluetooth) const {
  for (const auto& row : bluetooth ? bluetooth_ : usb_) {
    if (row.model_id == model_id && row.product_id != 0) return {row.vendor_id, row.product_id};
  }
  return {0, 0};
}

void vortelpp_catalog::add_to_portfolio(product_portfolio& portfolio) const {
  for (const auto* list : {&usb_, &bluetooth_}) {
    for (const auto& row : *list) {
      if (row.is_listed()) portfolio.add(row.kind, row.display_name, row.bridge_peripheral);
    }
  }
}

}  // namespace hvx::devices
