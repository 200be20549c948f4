// The camera device: arrivals in normal and update mode, removal and tear-down, firmware
// update mode, the box item and the firmware controller.
#include "agent/devices/rerazu/camera/uvc_device.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "agent/devices/framework/core/packager/base_packager.h"
#include "agent/devices/rerazu/camera/camera_manager.h"
#include "agent/devices/rerazu/camera/mirolo_helper.h"
#include "agent/devices/rerazu/camera/uvc_bootloader.h"
#include "agent/devices/rerazu/camera/uvc_device_impl.h"
#include "agent/updates/device_id.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "platform/usb/usb_service.hpp"
#include "uvc/camera.h"
#include "uvc/enumeration.h"
#include "uvc/logging.h"
#include "uvc/usb_platform.h"

namespace hvx::devices {

namespace {

using uvc::util::logging::log_level;

// The main image's share of the progress bar beside an EEPROM's 1.
constexpr std::int64_t main_component_weight = 3;

// The row of a camera that no catalog knows: named after the camera's own product text.
camera_nameplate generic_nameplate(const device_detection::usb_info& record) {
  camera_nameplate row;
  row.vendor_id = static_cast<std::uint16_t>(record.vendor_id);
  row.product_id = static_cast<std::uint16_t>(record.product_id);
  row.kind = kinds::camera;
  row.codename = record.product_name;
  std::erase(row.codename, ' ');
  row.display_name = record.product_name;
  row.update_mode = camera_update_modes::none;
  row.market_type = 2;
  row.visibility = supported;
  row.hdr_control = true;
  row.max_usb_speed = camera_usb_speeds::high;
  row.filter_support = false;
  row.anti_flicker_quirk = false;
  return row;
}

std::chrono::milliseconds restore_delay() {
  const auto* flags = hvx::features::instance();
  if (flags == nullptr) return settings_restore_delay;
  const int ms = flags->get_int(settings_restore_delay_flag, static_cast<int>(settings_restore_delay.count()));
  return std::chrono::milliseconds(std::max(ms, 0));
}

bool is_brand_eeprom_key(const std::string& key) {
  return key == eeprom_harvenix_component_key || key == eeprom_varnell_component_key;
}

}  // namespace

// Lines of the UVC library go to the agent's log under the library's category.
void install_uvc_log_bridge() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    uvc::util::logging::set_log_callback([](log_level level, const std::string& category, const std::string& message) {
      switch (level) {
        case log_level::trace: return;
        case log_level::info: hvx::util::log_info("[%s] %s\n", category.c_str(), message.c_str()); return;
        case log_level::warning: hvx::util::log_warn("[%s] %s\n", category.c_str(), message.c_str()); return;
        case log_level::error: hvx::util::log_error("[%s] %s\n", category.c_str(), message.c_str()); return;
        default:
          if (hvx::util::log_debug_enabled()) hvx::util::log_debug("[%s] %s\n", category.c_str(), message.c_str());
      }
    });
  });
}

std::unique_ptr<uvc::camera> open_platform_camera(const device_detection::usb_info& record) {
  const auto* interface = record.service.node();
  if (interface == nullptr) return nullptr;
  auto service = hvx::platform::usb::shared_usb_service();
  if (!service) return nullptr;
  for (auto& device : service->devices()) {
    if (device.node.path != interface->owner_path) continue;
    const int number = interface->properties.value("bInterfaceNumber", 0);
    auto handle = std::make_shared<uvc::usb_interface_handle>(std::move(device), number);
    auto camera = std::make_unique<uvc::raw_camera<uvc::usb_platform_impl>>(
        std::make_unique<uvc::usb_platform_impl>(service));
    if (!camera->init(handle)) return nullptr;
    return camera;
  }
  return nullptr;
}

uvc_device::uvc_device(const std::string& id, const camera_services& services, action_fifo& thread)
    : protobuf_responder(id, services.linker),
      packager_(services.packager),
      id_(id),
      catalog_(services.catalog),
      provisioning_(services.provider),
      fwu_setup_(services.fw_setup),
      make_fw_controller_(services.make_fw_controller),
      open_camera_(services.open_camera ? services.open_camera : camera_opener(&open_platform_camera)),
      thread_(thread),
      side_channels_(*this, persistence_, thread, services.hid) {}

uvc_device::~uvc_device() {
  // An update of this camera that is still running cannot finish any more.
  if (fwu_setup_ != nullptr) fwu_setup_->end_task(id_, false, {}, false);
  restore_job_.reset();
  side_channels_.close();
  fw_controller_.reset();
}

bool uvc_device::is_brand_eeprom_product(int vendor_id, int product_id) const {
  camera_nameplate row;
  return catalog_.find_nameplate(vendor_id, product_id, row) && row.firmware_name == brand_eeprom_firmware_name;
}

bool uvc_device::resolve_nameplate(const device_detection::usb_info& record, uvc::camera& camera) {
  const int vid = record.vendor_id;
  const int pid = record.product_id;
  if (is_brand_eeprom_product(vid, pid)) {
    bool varnell = false;
    if (!camera.test_debug.is_varnell(varnell)) {
      hvx::util::log_error("skipping device [%s]\n", id_.c_str());
      return false;
    }
    const char* component = varnell ? eeprom_varnell_component_key : eeprom_harvenix_component_key;
    // Without its brand's row the camera would run, and keep its settings, under no product.
    if (!catalog_.find_nameplate_by_component(vid, pid, component, nameplate_)) {
      hvx::util::log_error("failed to create UVC device [%s]\n", id_.c_str());
      return false;
    }
    return true;
  }
  if (!catalog_.find_nameplate(vid, pid, nameplate_)) nameplate_ = generic_nameplate(record);
  if (nameplate_.name_from_product_suffix) {
    const auto dash = record.product_name.find('-');
    if (dash != std::string::npos) nameplate_.display_name += " " + record.product_name.substr(dash + 1);
  }
  if (nameplate_.update_mode == camera_update_modes::mirolo) {
    bool pelcan = false;
    if (!camera.realtek.is_pelcan(pelcan) ||
        !catalog_.find_nameplate_by_codename(vid, pid, pelcan ? pelcan_variant : mirolo_variant, nameplate_)) {
      hvx::util::log_error("failed to create UVC device [%s]\n", id_.c_str());
      return false;
    }
  }
  return true;
}

void uvc_device::operator()(const camera_arrival_message& message) {
  const auto& record = message.usb;
  hvx::util::log_info("camera arrival [%s]\n", id_.c_str());
  std::unique_ptr<uvc::camera> camera = open_camera_(record);
  if (!camera) {
    hvx::util::log_error("failed to create UVC device [%s]\n", id_.c_str());
    return;
  }
  // A removal or the stop that comes while the camera's controls are read ends that at the next
  // request, instead of letting every control wait its answer from a camera that is gone or for a
  // host that is leaving.
  if (camera->platform) camera->platform->set_interruption([&thread = thread_] { return thread.interrupted(); });
  if (!resolve_nameplate(record, *camera)) return;
  if (!is_device_enabled(nameplate_.codename)) {
    hvx::util::log_info("skipping device [%s]\n", id_.c_str());
    return;
  }
  impl_.reset();
  impl_ = std::make_unique<uvc_device_impl>(std::move(camera), nameplate_, record.bcd_device);

  usb_ = record;
  serial_synthesized_ = usb_.serial_number.empty();
  if (serial_synthesized_) {
    usb_.serial_number = uvc::util::native_id_hash(static_cast<std::uint16_t>(record.vendor_id),
                                                   static_cast<std::uint16_t>(record.product_id), record.location_id);
  }
  topology_ = message.topology;
  if (impl_->persistence_mode() == 1) {
    hvx::util::log_info("Using software exposure persistence mode [%s]\n", id_.c_str());
  } else {
    hvx::util::log_info("Using software persistence mode [%s]\n", id_.c_str());
  }

  persistence_.load_common_settings();
  if (persistence_.cadro_managed()) {
    restore_job_ = hvx::util::start_async_job(
        [this] { thread_.post_task([this] { persistence_.restore_settings(); }, this); }, restore_delay());
  }
  if (is_keenframe_blob_camera(nameplate_)) persistence_.apply_keenframe_settings();
  if (thread_.interrupted()) {
    hvx::util::log_info("camera opening ended: removed or stopped [%s]\n", id_.c_str());
    deinitialize(true);
    return;
  }
  routes_.register_routes();
  if (!boxed_) add_to_box(kinds::camera);
  if (!fw_controller_ && nameplate_.update_mode != camera_update_modes::none) create_fw_controller();
}

void uvc_device::operator()(const camera_dfu_arrival_message& message) {
  const auto& record = message.usb;
  hvx::util::log_info("camera DFU arrival [%s]\n", id_.c_str());
  catalog_.find_nameplate(record.vendor_id, record.product_id, nameplate_);
  mirolo_chip_info chip;
  const bool mirolo = nameplate_.update_mode == camera_update_modes::mirolo;
  if (mirolo) {
    auto helper = make_mirolo_helper();
    const bool identified = helper && helper->query(record.vendor_id, record.product_id, record.native_id, chip);
    helper.reset();
    if (!identified || !catalog_.find_update_mode_nameplate(chip.vendor_id, chip.product_id,
                                                            chip.is_pelcan ? pelcan_variant : mirolo_variant,
                                                            nameplate_)) {
      hvx::util::log_error("failed to create UVC device [%s]\n", id_.c_str());
      return;
    }
  }
  if (!is_device_enabled(nameplate_.codename)) {
    hvx::util::log_info("skipping device [%s]\n", id_.c_str());
    return;
  }
  impl_.reset();
  if (mirolo) {
    impl_ = std::make_unique<mirolo_bootloader>(nameplate_, chip.color_code);
  } else {
    impl_ = std::make_unique<uvc_bootloader>(nameplate_);
  }
  usb_ = record;
  if (mirolo) usb_.serial_number = chip.serial_number;
  topology_ = message.topology;
  routes_.register_routes();
  if (!boxed_) add_to_box(kinds::camera_update);
  if (!fw_controller_ && nameplate_.update_mode != camera_update_modes::none) create_fw_controller();
}

void uvc_device::add_to_box(int kind) {
  packager_.add_camera_item(id_, make_item_entry());
  if (nameplate_.is_enabled()) {
    packager_.announce_arrival(id_, kind);
  } else {
    hvx::util::log_warn("Hidden device [%s] arrival not announced\n", id_.c_str());
  }
  boxed_ = true;
}

void uvc_device::operator()(const device_detection::hid_info& message) { side_channels_.on_arrival(message); }

// A side channel that re-enumerates alone (a reset of that function, a flaky hub) takes only
// itself away: the camera stays open, boxed and announced.
void uvc_device::operator()(const side_channel_removal_message& message) { side_channels_.on_removal(message.channel); }

void uvc_device::on_managed_changed() {
  if (boxed_ && impl_) packager_.update_camera_item(id_, make_item_entry());
}

void uvc_device::operator()(const removal_message&) {
  hvx::util::log_info("camera removal [%s]: device present [%d], boxed [%d]\n", id_.c_str(), impl_ ? 1 : 0,
                      boxed_ ? 1 : 0);
  deinitialize(true);
}

void uvc_device::deinitialize(bool remove_from_box) {
  restore_job_.reset();
  thread_.drop_tasks(this);
  side_channels_.close();
  remove_all();
  if (impl_) {
    impl_.reset();
    if (remove_from_box && boxed_) {
      packager_.remove_item(id_, kinds::camera);
      boxed_ = false;
    }
  }
  fw_controller_.reset();
  topology_ = device_topology();
  usb_ = device_detection::usb_info();
  serial_synthesized_ = false;
}

void uvc_device::operator()(const enter_fwu_message& message) {
  hvx::util::log_info("uvc_device enter FWU mode [%s]\n", id_.c_str());
  enter_fwu_message update = message;
  action_fifo* thread = &thread_;
  update.on_done = [thread](bool result) { thread->exit_fwu(result, true); };
  deinitialize(false);
  if (fwu_setup_ != nullptr) {
    fwu_setup_->prepare_for_fwu(update, {});
  } else {
    // Nothing can run the update: the camera comes back as it was.
    update.on_done(false);
  }
}

void uvc_device::operator()(const exit_fwu_message& message) {
  hvx::util::log_info("uvc_device exit FWU mode [%s]\n", id_.c_str());
  if (fwu_setup_ != nullptr) fwu_setup_->end_task(id_, message.result, {}, false);
  if (boxed_) {
    packager_.remove_item(id_, kinds::camera);
    boxed_ = false;
  }
}

void uvc_device::operator()(const primary_hub_message& message) {
  if (topology_.update_hub(message.hub_id, message.hub_kind) && impl_ && boxed_) {
    packager_.update_camera_item(id_, make_item_entry());
  }
}

void uvc_device::operator()(const request_message& message) {
  try {
    message.handler(message.request);
  } catch (const std::exception& e) {
    hvx::util::log_error("request failed %s [%s]: %s\n", message.request->to_string().c_str(), id_.c_str(), e.what());
    if (!message.request->completed()) message.request->complete(hvx::protocol::Result::EXCEPTION, e.what());
  }
}

void uvc_device::operator()(const task_message& message) { message.task(); }

hvx::packager::camera_item_entry uvc_device::make_item_entry() const {
  hvx::packager::camera_item_entry entry;
  entry.parent_id = topology_.hub_id();
  entry.parent_kind = topology_.hub_kind();
  if (fw_controller_) fw_controller_->get_update_flags(entry.update_available, entry.update_critical,
                                                      entry.update_in_progress);
  entry.managed = persistence_.cadro_managed();
  entry.nameplate = nameplate_;
  entry.capability_flags = hvx::packager::camera_capability_flags_of(nameplate_);
  entry.camera = impl_.get();
  entry.usb = usb_;
  entry.serial_hidden = serial_synthesized_;
  return entry;
}

fw_controller::component_configuration uvc_device::make_component_configuration() const {
  fw_controller::component_configuration config;
  const hardware_device::ComponentsVersion versions = impl_ ? impl_->versions() : hardware_device::ComponentsVersion();
  const std::string main_version = versions.main_to_string();
  config.device_id = id_;
  config.serial_number = usb_.serial_number;
  config.version = main_version;
  // The cloud-sync policies and accessory reports name a camera by its model.
  config.policy_key = nameplate_.model_name;
  config.product = nameplate_.firmware_name;
  config.display_name = nameplate_.codename;
  config.update_mode = static_cast<std::int32_t>(nameplate_.update_mode);
  config.product_kind = nameplate_.kind;
  config.policy_mode = nameplate_.is_market_b2b() ? 1 : 0;
  config.managed = nameplate_.is_market_b2b() && topology_.hub_kind() != kinds::drosk_dock;
  config.key = persistence_.settings_key(false);
  std::pair<int, int> twin;
  const bool has_twin = catalog_.find_twin_ids(nameplate_.vendor_id, nameplate_.product_id, twin);
  for (const auto& component : nameplate_.firmware_components) {
    std::string target = make_device_id(usb_.vendor_id, usb_.product_id, usb_.serial_number);
    if (nameplate_.update_mode == camera_update_modes::camera_fw_updater) target += "_" + component.key;
    std::string version = is_brand_eeprom_key(component.key)
                              ? versions.get(hardware_device::Component::EEPROM).to_string()
                              : main_version;
    auto entry = make_component_entry(component, std::move(target), std::move(version));
    // Writing the main image takes about three times as long as an EEPROM.
    if (component.key == rerazu_component_key) {
      entry.weight = main_component_weight;
      config.main_component = config.components.size();
    }
    if (has_twin) {
      // The camera restarts under its update-mode identity, whose arrival waits for the end.
      entry.usb_ids = twin;
      entry.hold_arrival = true;
    }
    config.components.push_back(std::move(entry));
  }
  return config;
}

void uvc_device::create_fw_controller() {
  fw_controller_.reset();
  if (!make_fw_controller_) return;
  const auto config = make_component_configuration();
  // The controller calls back on its own threads; the device's state lives on the worker.
  auto on_flags_changed = [this] { thread_.post_task([this] { on_update_flags_changed(); }, this); };
  fw_controller_ = make_fw_controller_({.responder = *this,
                                        .configuration = config,
                                        .on_state_changed = on_flags_changed,
                                        .provider = provisioning_,
                                        .thread = thread_,
                                        .setup = fwu_setup_,
                                        .silent = nullptr});  // a camera has no background transfer
}

void uvc_device::on_update_flags_changed() {
  if (!boxed_) return;
  if (impl_) {
    packager_.update_camera_item(id_, make_item_entry());
  } else {
    packager_.remove_item(id_, kinds::camera);
    boxed_ = false;
  }
}

std::unique_ptr<camera_item> make_uvc_device(const camera_services& services, action_fifo& thread,
                                             const std::string& key) {
  return std::make_unique<uvc_device>(key, services, thread);
}

}  // namespace hvx::devices
