// The Vexo device endpoint: opening, teardown, firmware-update mode and detach.
#include "agent/devices/vexo/device/vexo_device.h"

#include <cstdio>

#include "agent/actions/bundle_tracker.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/devices/vexo/input_options/keyboard_options.h"
#include "agent/devices/vexo/input_options/mouse_options.h"
#include "agent/devices/vexo/input_options/presenter_options.h"
#include "agent/devices/vexo/responders/battery_status.h"
#include "agent/devices/vexo/responders/friendly_name.h"
#include "agent/devices/vexo/responders/haptic_player.h"
#include "agent/devices/vexo/responders/light_measurement.h"
#include "agent/devices/vexo/responders/rgb_brightness.h"
#include "agent/devices/vexo/responders/streaming_light.h"
#include "agent/devices/vexo/responders/veda_revava.h"
#include "agent/devices/vexo/device/watched_transport.h"
#include "agent/devices/vexo/vexo_thread.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"

namespace hvx::devices {

using hvx::util::log_debug;
using hvx::util::log_debug_enabled;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {

// The option responders each have a feature flag, on unless the flags say otherwise.
bool option_flag(const char* name) {
  const auto* flags = hvx::features::instance();
  return flags ? flags->get_bool(name, true) : true;
}

constexpr int feature_timeout_ms = 5000;
constexpr int entities_timeout_ms = 2000;
constexpr std::uint8_t usb_sw_id = 0x0D;
constexpr std::uint8_t other_sw_id = 0x0C;
constexpr std::uint8_t first_entity = 1;
constexpr const char* soft_firmware_key = "deviceSoftFirmware";
// Why an opening ended before the device was announced.
constexpr const char* opening_interrupted_text = "removed, detached or stopped";
constexpr const char* connection_ended_text = "its connection ended";

}  // namespace

bool sibling_app_kind(product_kind kind) {
  return (kind >= kinds::mouse && kind <= kinds::touchpad) || kind == kinds::presenter;
}

std::function<std::unique_ptr<vexo_item>(vexo_thread&)> vexo_device_factory(const vexo_device_services& services) {
  return [&services](vexo_thread& thread) -> std::unique_ptr<vexo_item> {
    return std::make_unique<vexo_device>(thread.id(), thread, services);
  };
}

device_key vexo_device::key_of(const vexo_nameplate& row, const std::string& serial, std::uint32_t unit_id) {
  device_key key{row.kind, row.codename, serial};
  if (row.kind == kinds::presenter && serial.empty()) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unit_id);
    key.serial = text;
  }
  return key;
}

vexo_device::vexo_device(std::string id, action_fifo& thread, const vexo_device_services& services)
    : protobuf_responder(id, services.linker), id_(std::move(id)), thread_(thread), services_(services) {}

vexo_device::~vexo_device() {
  arrival_repeater_.reset();
  if (services_.fw_setup != nullptr) services_.fw_setup->end_task(id_, false, std::string(), false);
  unregister_twin();
  remove_all();
  release_responders();
  warnings_.clear();
  receiver_components_.clear();
  fw_.reset();
  unsubscribe_bundle_tracker();
}

device_key vexo_device::key() const {
  return key_of(nameplate_, hid_ ? hid_->serialNumber() : std::string(), hid_ ? hid_->getUnitId() : 0);
}

std::string vexo_device::log_label() const {
  return hid_ ? nameplate_.display_name + " " + hid_->serialNumber() : nameplate_.display_name;
}

void vexo_device::operator()(const vexo_arrival_message& message) {
  log_info("device arrival [%s]\n", id_.c_str());
  drop();
  topology_ = message.topology;
  receiver_components_ = message.components;
  const auto& options = services_.options;
  arrival_repeater_ = std::make_unique<action_repeater>(
      thread_, options.open_retry, options.open_attempts,
      [this, message](int) { return open_connection(message); },
      [this, vid = message.vendor_id, pid = message.product_id] { finish_opening(vid, pid); }, nullptr);
}

bool vexo_device::open_connection(const vexo_arrival_message& message) {
  if (!open_transport(message)) return false;
  hardware_device::opening_refusals refusals(*connection_);
  connected_ = hid_->init();
  if (connected_ || !refusals.met() || thread_.interrupted() || connection_->ended())
    return true;
  // It failed for want of a thread (its command worker, its transport's reader), not for a cause
  // of the device's: the connection is closed and opened again at the repeater's next try, which
  // does not count this one, once a thread can be had.
  close_connection();
  return false;
}

void vexo_device::close_connection() {
  hid_->set_interruption(nullptr);
  hid_->deinit();
  hid_.reset();
  connection_.reset();
  connected_ = false;
}

bool vexo_device::open_transport(const vexo_arrival_message& message) {
  if (!message.transport || !message.transport->init()) {
    log_warn("failed to setup VEXO transport channel [%s]\n", id_.c_str());
    return false;
  }
  const std::uint8_t sw_id = message.transport->bus() == hardware_device::DeviceBus::USB ? usb_sw_id : other_sw_id;
  connection_ = std::make_shared<watched_transport>(message.transport);
  hid_ = vexo::HidDeviceFactory::create(connection_, sw_id, message.connection_type, services_.options.timings);
  // A removal, a detach or the stop that comes while the device opens, or later while a request
  // is under way, ends that at its next request or the write under way; the removal stays
  // queued, so it also holds for the steps after.
  if (hid_) hid_->set_interruption([&thread = thread_] { return thread.interrupted(); });
  return hid_ != nullptr;
}

bool vexo_device::opening_ended() {
  const char* reason = thread_.interrupted()                 ? opening_interrupted_text
                       : connection_ && connection_->ended() ? connection_ended_text
                                                             : nullptr;
  if (reason == nullptr) return false;
  log_info("device opening ended: %s [%s]\n", reason, id_.c_str());
  return true;
}

void vexo_device::finish_opening(std::uint16_t vendor_id, std::uint16_t product_id) {
  const auto give_up = [this] { close_connection(); };
  if (!hid_) return;
  if (!connected_) {
    const bool ended = opening_ended();
    give_up();
    if (!ended) log_error("failed to create VEXO device [%s]\n", id_.c_str());
    return;
  }
  if (opening_ended()) {
    give_up();
    return;
  }
  if (!services_.catalog.find_nameplate(vendor_id, product_id, hid_->getExtendedModelID(), nameplate_)) {
    give_up();
    log_info("unknown device [%s]\n", id_.c_str());
    return;
  }
  if (!is_device_enabled(nameplate_.codename)) {
    give_up();
    log_info("skipping device [%s]\n", id_.c_str());
    return;
  }
  if (check_twins()) {
    give_up();
    log_info("skip secondary device [%s]\n", id_.c_str());
    return;
  }
  view_ = std::make_unique<vexo_device_view>(hid_);
  managed_ = managed_from_settings();
  if (managed_ && sibling_app_kind(nameplate_.kind)) {
    managed_ = !subscribe_bundle_tracker();
    log_info("manage device: %s [%s]\n", managed_ ? "enabled" : "disabled", id_.c_str());
  }
  if (!in_packager_) {
    services_.packager.add_vexo_item(id_, make_item_entry());
    in_packager_ = true;
  }
  register_routes();
  init_features();
  if (!hid_->isInDfuMode()) init_feature_managers();
  if (managed_) {
    if (!hid_->isInDfuMode()) init_managed_feature_managers();
    if (nameplate_.update_mode != 0) create_fw_controller();
  }
  // A connection that ended meanwhile is not announced, even while its removal is still on its
  // way to this worker.
  if (opening_ended()) {
    drop();
    return;
  }
  // Opened: from here on a removal tears the device down as it stands, and the interruption
  // stays, so that a request under way then, or at a detach or the stop, ends at its write.
  if (in_packager_) {
    if (nameplate_.is_enabled()) {
      services_.packager.announce_arrival(id_, nameplate_.kind);
    } else {
      log_warn("Hidden device [%s] arrival not announced\n", id_.c_str());
    }
  }
}

void vexo_device::init_features() {
  const std::string label = log_label();
  log_info("[VEXO device endpoint : initFeatures] Starting initializing features for %s\n", label.c_str());
  if (!firmware_info_) {
    if (log_debug_enabled()) log_debug("[vexo_device : initFeature] Initializing feature for %s\n", label.c_str());
    const bool existed = hid_->fetchExistingFeature(vexo::Feature0003FirmwareInfo::featureId) != nullptr;
    firmware_info_ = acquire_feature<vexo::Feature0003FirmwareInfo>(*hid_, feature_timeout_ms);
    if (firmware_info_ && log_debug_enabled()) {
      log_debug(existed ? "[vexo_device : initFeature] Feature %04x for %s has already been initialized before\n"
                        : "[vexo_device : initFeature] Feature %04x for %s is initialized\n",
                vexo::Feature0003FirmwareInfo::featureId, label.c_str());
    }
  }
  log_info("[VEXO device endpoint : initFeatures] Initializing features for %s is ended\n", label.c_str());
}

bool vexo_device::check_twins() {
  if (!nameplate_.twin_tracking || !hid_) return false;
  const std::string serial = hid_->serialNumber();
  if (serial.empty()) return false;
  const std::string twin_key = nameplate_.codename + "_" + serial;
  if (hid_->getConnectionType() == hvx::packager::vexo_source::usb) {
    twin_registration_ = std::make_pair(twin_key, true);
    services_.twins.mark_present(twin_key);
    return false;
  }
  twin_registration_ = std::make_pair(twin_key, false);
  const bool primary_holds = services_.twins.register_waiter(twin_key, [this] {
    thread_.post_task(
        [this] {
          log_info("remove secondary device [%s]\n", id_.c_str());
          drop();
        },
        this);
  });
  if (primary_holds) twin_registration_.reset();
  return primary_holds;
}

void vexo_device::unregister_twin() {
  if (!twin_registration_) return;
  const auto [twin_key, primary] = *twin_registration_;
  twin_registration_.reset();
  if (primary) {
    services_.twins.unmark_present(twin_key);
  } else {
    services_.twins.remove_waiter(twin_key);
  }
}

bool vexo_device::subscribe_bundle_tracker() {
  auto* tracker = hvx::bundle_tracker::instance();
  if (tracker == nullptr) return false;
  return tracker->subscribe(&bundle_token_, [this](bool installed) { flexor_plus_tracker_notification(installed); });
}

void vexo_device::unsubscribe_bundle_tracker() noexcept {
  if (auto* tracker = hvx::bundle_tracker::instance()) tracker->unsubscribe_noexcept(&bundle_token_);
}

void vexo_device::flexor_plus_tracker_notification(bool installed) {
  thread_.post_task(
      [this, installed] {
        if (installed) {
          set_managed(false);
        } else if (managed_from_settings()) {
          set_managed(true);
        }
      },
      this);
}

bool vexo_device::managed_from_settings() {
  hvx::protocol::devices::CommonSettings stored;
  if (device_settings::get_message(key(), vexo_device_paths::common_setting, stored) && stored.has_cadro_managed()) {
    log_info("manage device from the settings: %s [%s]\n", stored.cadro_managed() ? "enabled" : "disabled", id_.c_str());
    return stored.cadro_managed();
  }
  return true;
}

void vexo_device::set_managed(bool value) {
  if (value == managed_) return;
  managed_ = value;
  log_info("manage device: %s [%s]\n", value ? "enabled" : "disabled", id_.c_str());
  if (value) {
    if (hid_ && !hid_->isInDfuMode()) init_managed_feature_managers();
    if (hid_ && nameplate_.update_mode != 0) create_fw_controller();
  } else {
    fw_.reset();
    release_managed_responders();
  }
  update_item();
}

hvx::packager::vexo_item_entry vexo_device::make_item_entry() {
  hvx::packager::vexo_item_entry entry;
  entry.parent_id = topology_.hub_id();
  entry.parent_kind = topology_.hub_kind();
  if (fw_) fw_->get_update_flags(entry.update_available, entry.update_critical, entry.update_in_progress);
  entry.managed = managed_;
  entry.nameplate = nameplate_;
  entry.capability_flags = vexo_capability_flags_of(nameplate_);
  entry.name_from_device = nameplate_.name_from_device != 0;
  if (nameplate_.name_transform) {
    entry.display_name_rule = [rule = nameplate_.name_transform](const std::string& name) { return rule(name); };
  }
  entry.device = hid_ ? view_.get() : nullptr;
  entry.warnings = warnings_;
  return entry;
}

void vexo_device::update_item() {
  if (in_packager_) services_.packager.update_vexo_item(id_, make_item_entry());
}

void vexo_device::init_feature_managers() {
  if (nameplate_.battery_status && !battery_) {
    battery_ = std::make_unique<vexo_battery_status>(hid_, [this] { update_item(); }, *this, thread_);
  }
}

void vexo_device::init_managed_feature_managers() {
  const device_key settings_key = key();
  if (nameplate_.device_rename && !friendly_name_) {
    const std::string default_name = nameplate_.name_from_device ? hid_->getDeviceName() : nameplate_.display_name;
    friendly_name_ =
        std::make_unique<vexo_friendly_name>(hid_, settings_key, default_name, [this] { update_item(); }, *this, thread_);
  }
  if (nameplate_.kind == kinds::streaming_light && !streaming_light_) {
    streaming_light_ = std::make_unique<vexo_streaming_light>(*hid_, settings_key, nameplate_.brightness_max != 0, *this,
                                                              thread_, services_.options.lights);
    if (nameplate_.rgb_light) {
      if (!rgb_brightness_) {
        rgb_brightness_ = std::make_unique<vexo_rgb_brightness>(
            *hid_, settings_key,
            [this] {
              if (rgb_effects_) rgb_effects_->flush_persistent_settings();
            },
            *this, thread_, services_.options.lights);
      }
      if (!rgb_effects_) {
        rgb_effects_ = std::make_unique<vexo_rgb_effects>(*hid_, settings_key, services_.rgb_sync, *this, thread_,
                                                          services_.options.rgb);
      }
    }
  }
  if (nameplate_.light_measurement && !light_measurement_) {
    light_measurement_ = std::make_unique<vexo_light_measurement>(*hid_, *this, thread_);
  }
  if (nameplate_.haptic_feedback && !haptic_player_) {
    haptic_player_ = std::make_unique<vexo_haptic_player>(*hid_, *this, thread_);
  }
  if (nameplate_.kind == kinds::keyboard && !keyboard_options_ && option_flag("KeyboardOptions")) {
    keyboard_options_ = std::make_unique<vexo_keyboard_options>(hid_, settings_key, *this, thread_);
  }
  if (nameplate_.kind == kinds::mouse && !mouse_options_ && option_flag("MouseOptions")) {
    mouse_options_ = std::make_unique<vexo_mouse_options>(hid_, settings_key, nameplate_, *this, thread_);
  }
  if (nameplate_.kind == kinds::presenter && !presenter_options_ && option_flag(presenter_options_flag)) {
    presenter_options_ = std::make_unique<vexo_presenter_options>(hid_, settings_key, *this, thread_);
  }
  if ((nameplate_.kind == kinds::mouse || nameplate_.kind == kinds::keyboard) && !veda_revava_) {
    veda_revava_ = std::make_unique<vexo_veda_revava>(*hid_, nameplate_.kind == kinds::keyboard, services_.quorrel,
                                                      *this, thread_);
  }
}

std::uint8_t vexo_device::fwu_entity() {
  if (!firmware_info_) {
    log_warn("Missed Firmware Info feature [%s]\n", id_.c_str());
  } else {
    std::vector<vexo::Feature0003FirmwareInfo::Entity> entities;
    if (!firmware_info_->getMainEntities(entities, entities_timeout_ms)) {
      log_warn("Could not get main entities info [%s]\n", id_.c_str());
    } else {
      for (const auto& entity : entities) {
        if (!entity.flag) return entity.index;
      }
    }
  }
  log_warn("Using first entity for FWU [%s]\n", id_.c_str());
  return first_entity;
}

void vexo_device::create_fw_controller() {
  fw_controller::component_configuration configuration;
  const auto versions = hid_->componentsVersion();
  const std::string main_version = versions.main_to_string();
  configuration.device_id = id_;
  configuration.version = main_version;
  configuration.serial_number = hid_->serialNumber();
  configuration.update_mode = static_cast<std::int32_t>(nameplate_.update_mode);
  configuration.display_name = nameplate_.codename;
  configuration.product_kind = nameplate_.kind;
  configuration.policy_mode = nameplate_.is_market_b2b() ? 1 : 0;
  // The cloud-sync policies name a device by its model.
  configuration.policy_key = nameplate_.model_name;
  configuration.product = nameplate_.firmware_name;
  configuration.managed = nameplate_.market_type == 1 && topology_.hub_kind() != kinds::drosk_dock;
  configuration.key = key();
  const bool input_device = nameplate_.kind >= kinds::mouse && nameplate_.kind <= kinds::touchpad;
  const bool light = nameplate_.kind == kinds::streaming_light || nameplate_.kind == kinds::streaming_light_update;
  if (!input_device && !light) {
    log_warn("device type is not supported by the FW controller [%s]\n", id_.c_str());
    return;
  }
  twin_ids twin;
  const bool has_twin = services_.catalog.find_twin(static_cast<std::uint16_t>(hid_->vid()),
                                                    static_cast<std::uint16_t>(hid_->pid()), twin);
  for (const auto& component : nameplate_.firmware_components) {
    auto entry = make_component_entry(component, hid_->path(), main_version);
    if (input_device && component.key == soft_firmware_key) {
      entry.version = versions.get(hardware_device::Component::SOFT_DEVICE).to_string();
    }
    if (has_twin) {
      // The device restarts as its twin product, whose arrival waits for the update's end.
      entry.usb_ids = {static_cast<std::int32_t>(twin.vendor_id), static_cast<std::int32_t>(twin.product_id)};
      entry.hold_arrival = true;
    }
    configuration.components.push_back(std::move(entry));
  }
  if (input_device) {
    configuration.components.insert(configuration.components.end(), receiver_components_.begin(),
                                    receiver_components_.end());
  }
  if (!services_.make_fw_controller) return;
  std::unique_ptr<silent_fw_update> silent;
  if (nameplate_.silent_fw_transfer != 0) {
    silent = make_vexo_silent_fw_update(*hid_, fwu_entity(), nameplate_.silent_fw_option, id_, thread_,
                                        services_.options.update_clock);
  }
  fw_.reset();
  fw_ = services_.make_fw_controller({*this, configuration,
                                      [this] {
                                        thread_.post_task(
                                            [this] {
                                              if (hid_) update_item();
                                            },
                                            this);
                                      },
                                      services_.provider, thread_, services_.fw_setup, std::move(silent)});
}

void vexo_device::release_managed_responders() {
  friendly_name_.reset();
  streaming_light_.reset();
  rgb_brightness_.reset();
  rgb_effects_.reset();
  keyboard_options_.reset();
  haptic_player_.reset();
  mouse_options_.reset();
  presenter_options_.reset();
  light_measurement_.reset();
  veda_revava_.reset();
}

void vexo_device::release_responders() {
  release_managed_responders();
  battery_.reset();
  firmware_info_.reset();
  view_.reset();
  if (hid_) {
    hid_->set_interruption(nullptr);
    hid_->deinit();
    hid_.reset();
  }
  connection_.reset();
  connected_ = false;
}

void vexo_device::drop() {
  arrival_repeater_.reset();
  if (!hid_) return;
  unregister_twin();
  unsubscribe_bundle_tracker();
  if (in_packager_) {
    services_.packager.remove_item(id_, nameplate_.kind);
    in_packager_ = false;
  }
  remove_all();
  release_responders();
  fw_.reset();
  thread_.drop_tasks(this);
}

void vexo_device::operator()(const removal_message&) {
  log_info("device removal [%s]\n", id_.c_str());
  drop();
}

void vexo_device::operator()(const hub_change_message& message) {
  if (topology_.update_hub(message.hub_id, message.hub_kind) && hid_ && in_packager_) update_item();
}

void vexo_device::operator()(const request_message& message) {
  try {
    message.handler(message.request);
  } catch (const std::exception& e) {
    log_error("request failed %s [%s]: %s\n", message.request->to_string().c_str(), id_.c_str(), e.what());
    if (!message.request->completed()) message.request->complete(hvx::protocol::Result::EXCEPTION, e.what());
  }
}

void vexo_device::operator()(const task_message& message) {
  if (message.task) message.task();
}

void vexo_device::operator()(const enter_fwu_message& message) {
  log_info("vexo_device enter FWU mode [%s]\n", id_.c_str());
  enter_fwu_message update = message;
  update.on_done = [this](bool outcome) { thread_.exit_fwu(outcome, true); };
  arrival_repeater_.reset();
  if (hid_) {
    unsubscribe_bundle_tracker();
    remove_all();
    release_responders();
    fw_.reset();
    thread_.drop_tasks(this);
  }
  if (services_.fw_setup != nullptr) services_.fw_setup->prepare_for_fwu(update, {});
}

void vexo_device::operator()(const exit_fwu_message& message) {
  log_info("vexo_device exit FWU mode [%s]\n", id_.c_str());
  if (services_.fw_setup != nullptr) services_.fw_setup->end_task(id_, message.result, std::string(), false);
  // The registration made before the update goes now, from what was kept of it; the arrival
  // replayed next registers it again.
  unregister_twin();
  if (in_packager_) {
    services_.packager.remove_item(id_, nameplate_.kind);
    in_packager_ = false;
  }
}

void vexo_device::operator()(const detach_message& message) {
  log_info("vexo_device detach software from the device [%s]\n", id_.c_str());
  arrival_repeater_.reset();
  unsubscribe_bundle_tracker();
  if (rgb_effects_) rgb_effects_->detach_notifications();
  if (keyboard_options_) keyboard_options_->detach_notifications();
  if (mouse_options_) mouse_options_->detach_notifications();
  if (presenter_options_) presenter_options_->detach();
  if (message.promise) message.promise->set_value();
}

}  // namespace hvx::devices
