// The Vortel device: acceptance of a checked protocol device, the item record, the feature
// endpoints, the pairing with the headset's audio devices and the announcement, and the
// peripherals accepted behind a bridge.
#include "agent/devices/vortel/linked_devices.h"
#include "agent/devices/vortel/vortelpp_device.h"
#include "agent/devices/vortel/vortelpp_firmware.h"
#include "common/util/log.h"

namespace hvx::devices {

bool vortelpp_device::identify(std::uint16_t vid, std::uint16_t pid, bool bridged, bool catalog_flag) {
  vortelpp_nameplate found;
  const bool known = bridged ? catalog_.find_secondary(device_->model_id(), found)
                             : catalog_.identify(device_->model_id(), vid, pid, catalog_flag,
                                                 device_->componentsVersion().get_main(), found);
  if (known) nameplate_ = found;
  return known;
}

void vortelpp_device::accept_device(std::uint16_t vid, std::uint16_t pid, bool bridged, bool catalog_flag,
                                    bool controller_flag) {
  if (!device_) return;
  auto release = [this] {
    device_->set_interruption(nullptr);
    device_->deinit();
    device_.reset();
  };
  // A removal or the stop came while the device opened.
  auto opening_ended = [&] {
    hvx::util::log_info("vortel device opening ended: removed or stopped [%s]\n", id().c_str());
    release_features();
    release();
  };
  if (!identify(vid, pid, bridged, catalog_flag)) {
    release();
    hvx::util::log_info("unknown device [%s]\n", id().c_str());
    return;
  }
  if (!is_device_enabled(nameplate_.codename)) {
    release();
    hvx::util::log_info("skipping device [%s]\n", id().c_str());
    return;
  }
  {
    std::lock_guard lock(bridge_mutex_);
    bridge_location_ = location_;
    bridge_kind_ = nameplate_.kind;
  }
  if (vid == 0xFFFF && pid == 0xFFFF) device_->assignVidPid(nameplate_.vendor_id, nameplate_.product_id);
  initFeatures();
  if (fifo_.interrupted()) {
    opening_ended();
    return;
  }
  // Opened: from here on a removal tears the headset down as it stands, and the interruption
  // stays, so that a request under way then, or at the stop, ends at its write.
  if (!boxed_) {
    box_id_ = packager_.add_vortelpp_item(id(), make_item_entry());
    if (box_id_.empty() && nameplate_.kind == kinds::secondary_earbud) box_id_ = box_behind_primary();
    if (box_id_.empty() && fifo_.interrupted()) {
      opening_ended();
      return;
    }
    if (box_id_.empty()) {
      release_features();
      release();
      hvx::util::log_warn("no box for device [%s]\n", id().c_str());
      return;
    }
    boxed_ = true;
  }
  register_routes();
  switch (nameplate_.kind) {
    case kinds::vortel_headset_update:
      if (!fw_controller_) create_fw_controller();
      announce();
      return;
    case kinds::secondary_earbud: {
      create_endpoints();
      attach_to_vpp_device();
      attached_ = true;
      audio_pair pair;
      if (find_audio_pair(pair)) {
        audio_ready_ = true;
        announce();
      }
      return;
    }
    default: {
      create_endpoints();
      attach_to_vpp_device();
      attached_ = true;
      controller_wanted_ = controller_flag;
      audio_pair pair;
      if (!find_audio_pair(pair) || !create_audio_component(pair)) return;
      create_eq_component(pair.output_id);
      audio_ready_step();
    }
  }
}

// The secondary's requests and its primary's share the primary's command feed, so the
// secondary may end its reading first: it waits for the primary's box, until the primary goes
// (its bridge's peripherals are removed with it) or the time is up.
std::string vortelpp_device::box_behind_primary() {
  const auto primary = topology_.hub_id();
  hvx::util::log_info("secondary earbud [%s] waits for the box of its primary [%s]\n", id().c_str(), primary.c_str());
  const auto gone = [this] { return fifo_.interrupted(); };
  if (!packager_.wait_for_primary_box(primary, services_.timing.primary_box_wait, gone)) {
    // A secondary that went meanwhile needs none.
    if (!fifo_.interrupted()) hvx::util::log_warn("box not found for [%s]\n", id().c_str());
    return {};
  }
  return packager_.add_vortelpp_item(id(), make_item_entry());
}

void vortelpp_device::announce() {
  if (nameplate_.is_enabled()) {
    packager_.announce_arrival(box_id_, nameplate_.kind);
  } else {
    hvx::util::log_warn("Hidden device [%s] arrival not announced\n", box_id_.c_str());
  }
}

void vortelpp_device::audio_ready_step() {
  if (!fw_controller_ && (nameplate_.update_mode != 0 || controller_wanted_)) create_fw_controller();
  audio_ready_ = true;
  announce();
}

bool vortelpp_device::create_audio_component(const audio_pair& pair) {
  const auto& make = services_.options.audio.make_audio_component;
  // A program without the audio side announces its headsets without the component.
  if (!make) return true;
  audio_component_ = make(box_id_, pair, *this);
  return audio_component_ != nullptr;
}

void vortelpp_device::create_eq_component(const std::string& output_id) {
  const auto& make = services_.options.audio.make_equalizer_component;
  if (!make) return;
  equalizer_configuration config;
  config.output_id = output_id;
  config.read = [this](eq_config& c) { return read_eq(c); };
  config.write = [this](const eq_config& c) { return write_eq(c); };
  config.eq_kind = nameplate_.eq_kind;
  config.box_id = box_id_;
  config.key_name = nameplate_.codename;
  if (auto component = make(config, presets_, *this)) equalizer_component_ = std::move(component);
}

vortelpp_nameplate vortelpp_device::effective_nameplate() const {
  vortelpp_nameplate p = nameplate_;
  const auto& f = features_;
  p.dongle_connection_priority = p.dongle_connection_priority && f.dongle_priority;
  p.touch_sensor = p.touch_sensor && f.touch_sensor;
  p.personalized_eq = p.personalized_eq && f.active_eq && f.para_eq;
  p.voice_prompt_language = p.voice_prompt_language && f.earcon;
  p.silent_fw_transfer = p.silent_fw_transfer && f.generic_dfu && device_ &&
                         device_->bus() != hardware_device::DeviceBus::BRIDGE;
  return p;
}

hvx::packager::vortelpp_item_entry vortelpp_device::make_item_entry() const {
  hvx::packager::vortelpp_item_entry e;
  e.parent_id = topology_.hub_id();
  e.parent_kind = topology_.hub_kind();
  if (fw_controller_) fw_controller_->get_update_flags(e.update_available, e.update_critical, e.update_in_progress);
  e.managed = true;
  const auto plate = effective_nameplate();
  e.nameplate = plate;
  e.build_type_source = static_cast<int>(plate.build_type_rule);
  e.capabilities = capabilities_from_nameplate(plate);
  e.device = device_.get();
  const auto* speakerphone = endpoint(vortel_endpoint_kind::speakerphone);
  e.has_headset_pairing_info = speakerphone != nullptr && speakerphone->has_paired_device();
  e.user_name = user_defined_name_;
  e.chip_versions = read_versions_;
  for (const auto& chip : aux_chips_) {
    for (const auto& c : chip.components) e.chip_versions.emplace_back(component_name(c), component_version(c));
  }
  e.vid = plate.vendor_id;
  e.pid = plate.product_id;
  if (plate.vendor_id == 0) std::tie(e.vid, e.pid) = catalog_.find_ids_by_model(plate.model_id, true);
  // Signature type 0 is a release signature; any other marks an engineering build.
  if (dfu_info_) e.engineering_build = *dfu_info_ != 0;
  return e;
}

void vortelpp_device::refresh_item() {
  if (device_ && boxed_) packager_.update_vortelpp_item(box_id_, make_item_entry());
}

void vortelpp_device::make_endpoint(vortel_endpoint_kind kind, bool condition,
                                    const vortel_endpoint_arguments& arguments) {
  auto& slot = endpoints_[static_cast<std::size_t>(kind)];
  if (slot || !condition || !services_.options.make_endpoint) return;
  slot = services_.options.make_endpoint(kind, arguments);
}

void vortelpp_device::create_endpoints() {
  using k = vortel_endpoint_kind;
  const auto& f = features_;
  const int kind = nameplate_.kind;
  const bool headset_family = is_headset_family_kind(kind);
  const vortel_endpoint_arguments a{box_id_,
                                    kind == kinds::secondary_earbud ? device_->path() : box_id_,
                                    firmware_target(false),
                                    nameplate_,
                                    catalog_,
                                    device_,
                                    features_,
                                    key(),
                                    *this,
                                    fifo_,
                                    fw_setup_};
  make_endpoint(k::headset_audio, f.headset_audio != nullptr, a);
  make_endpoint(k::voice_prompt, f.earcon != nullptr, a);
  make_endpoint(k::buttons_customization, nameplate_.button_customization && f.headset_misc, a);
  make_endpoint(k::buttons_config, nameplate_.button_config && f.button_config, a);
  make_endpoint(k::connection_history, headset_family && f.bt_connection, a);
  make_endpoint(k::audio_status, headset_family && f.bt_connection, a);
  make_endpoint(k::speakerphone, kind == kinds::vortel_dock && f.speakerphone, a);
  make_endpoint(k::ear_detection, f.in_ear_detection || f.auto_call_answer || f.auto_mute_on_call, a);
  make_endpoint(k::hearing_protection, f.anti_startle || f.noise_exposure || f.noise_reduction, a);
  make_endpoint(k::eq, f.eq_set || f.para_eq || f.active_eq || f.advanced_para_eq, a);
  make_endpoint(k::battery, f.battery || f.battery_saver, a);
  make_endpoint(k::wind_detection, f.bool_state != nullptr, a);
}

bool vortelpp_device::find_audio_pair(audio_pair& pair) const {
  bool input = false;
  bool output = false;
  bool extra = false;
  for (const auto& audio : audio_devices_) {
    if (audio.container_id != location_) continue;
    switch (audio.type) {
      case 1:
        pair.input_id = audio.id;
        input = true;
        break;
      case 2:
        pair.output_id = audio.id;
        output = extra = true;
        break;
      case 3:
        pair.output_id = audio.id;
        output = true;
        break;
      case 4:
        pair.extra_output_id = audio.id;
        extra = true;
        break;
      case 5:
        pair.input_id = pair.output_id = audio.id;
        return true;
      default:
        break;
    }
    if (input && output && extra) return true;
  }
  return false;
}

void vortelpp_device::operator()(const audio_arrival_message& m) {
  audio_devices_.push_back(m.audio);
  audio_pair pair;
  if (!attached_ || audio_ready_ || !find_audio_pair(pair)) return;
  hvx::util::log_info("initialize audio component for the device [%s]\n", id().c_str());
  if (nameplate_.kind != kinds::secondary_earbud) {
    if (!create_audio_component(pair)) return;
    create_eq_component(pair.output_id);
  }
  audio_ready_step();
}

void vortelpp_device::operator()(const audio_removal_message& m) {
  std::erase_if(audio_devices_, [&](const device_detection::audio_info& a) { return a.id == m.audio.id; });
  audio_pair pair;
  if (!audio_ready_ || find_audio_pair(pair)) return;
  hvx::util::log_info("uninitialize audio component for the device [%s]\n", id().c_str());
  if (boxed_) {
    if (nameplate_.is_enabled()) {
      packager_.announce_removal(box_id_, nameplate_.kind);
    } else {
      hvx::util::log_warn("Hidden device [%s] removal not announced\n", box_id_.c_str());
    }
  }
  equalizer_component_.reset();
  audio_component_.reset();
  audio_ready_ = false;
}

void vortelpp_device::operator()(const primary_hub_message& m) {
  if (topology_.update_hub(m.hub_id, m.hub_kind)) refresh_item();
}

bool vortelpp_device::is_accepted_peripheral(std::uint16_t vid, std::uint16_t pid) const {
  product_kind kind = 0;
  {
    std::lock_guard lock(bridge_mutex_);
    kind = bridge_kind_;
  }
  return kind == kinds::primary_earbud_alternate || catalog_.is_bridge_peripheral(vid, pid);
}

void vortelpp_device::onPeripheralAdded(std::shared_ptr<hardware_device::IHardwareDevice> transport,
                                        std::shared_ptr<vortelpp::IVppDevice> device, std::uint16_t vid,
                                        std::uint16_t pid) {
  if (!is_accepted_peripheral(vid, pid)) return;
  bridge_observer::linked_device_info info;
  info.bridge_id = id();
  {
    std::lock_guard lock(bridge_mutex_);
    info.location = bridge_location_;
    info.bridge_of_earbuds = bridge_kind_ == kinds::primary_earbud_alternate;
  }
  info.transport = std::move(transport);
  info.device = std::move(device);
  info.vid = vid;
  info.pid = pid;
  bridges_.bridged_device_arrival(info);
}

void vortelpp_device::onPeripheralRemoved(std::shared_ptr<vortelpp::IVppDevice> device, std::uint16_t vid,
                                          std::uint16_t pid) {
  if (!is_accepted_peripheral(vid, pid)) return;
  bridge_observer::linked_device_info info;
  info.bridge_id = id();
  {
    std::lock_guard lock(bridge_mutex_);
    info.bridge_of_earbuds = bridge_kind_ == kinds::primary_earbud_alternate;
  }
  info.device = std::move(device);
  bridges_.bridged_device_removal(info);
}

}  // namespace hvx::devices
