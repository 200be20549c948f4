// The Vortel device: firmware-update mode, the dock's auxiliary chips, the firmware
// controller's description of the device and the monitor chip's version query.
#include <filesystem>

#include "agent/devices/vortel/vortelpp_device.h"
#include "agent/devices/vortel/vortelpp_firmware.h"
#include "agent/devices/vortel/vpp_silent_fw_update.h"
#include "agent/devices/framework/core/packager/box_rendering.h"
#include "agent/updates/device_id.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/log.h"
#include "common/util/paths.h"
#include "common/util/settings.h"
#include "common/util/strings.h"

namespace hvx::devices {

namespace {

std::vector<std::string> component_names(const usb_auxiliary_chip& chip) {
  std::vector<std::string> names;
  for (const auto& c : chip.components) names.push_back(component_name(c));
  return names;
}

}  // namespace

void vortelpp_device::operator()(const enter_fwu_message& m) {
  hvx::util::log_info("vortel enter FWU mode [%s]\n", id().c_str());
  enter_fwu_message update = m;
  update.on_done = [&fifo = fifo_](bool result) { fifo.exit_fwu(result, true); };
  delayed_arrival_.reset();
  arrival_repeater_.reset();
  if (device_) teardown(false);
  if (fw_setup_ != nullptr) {
    fw_setup_->prepare_for_fwu(update, aux_chips_);
  } else {
    update.on_done(false);
  }
  aux_chips_.clear();
  audio_devices_.clear();
}

void vortelpp_device::operator()(const exit_fwu_message& m) {
  hvx::util::log_info("vortel exit FWU mode [%s]\n", id().c_str());
  if (fw_setup_ != nullptr) fw_setup_->end_task(id(), m.result, std::string(), false);
  if (boxed_) {
    packager_.remove_item(box_id_, nameplate_.kind);
    boxed_ = false;
  }
}

void vortelpp_device::operator()(const usb_auxiliary_chip& chip) {
  if (!topology_.shares_dock_with(chip.info.parents, component_names(chip))) return;
  for (const auto& known : aux_chips_) {
    if (known.info.native_id == chip.info.native_id) {
      hvx::util::log_error("duplicated aux chips [%s]\n", chip.info.native_id.c_str());
      return;
    }
    for (const auto& c : known.components) {
      for (const auto& other : chip.components) {
        if (component_name(other) == component_name(c)) {
          hvx::util::log_error("multiple aux chips of one component name [%s]\n", component_name(c).c_str());
          return;
        }
      }
    }
  }
  hvx::util::log_info("aux chip arrival [%04X] [%04X]\n", static_cast<unsigned>(chip.info.vendor_id),
                      static_cast<unsigned>(chip.info.product_id));
  aux_chips_.push_back(chip);
  refresh_item();
  if (!fw_controller_) return;
  for (const auto& component : chip.components) {
    auto copy = component;
    if (configure_component(copy)) notify_component_arrival(*fw_controller_, copy);
  }
}

void vortelpp_device::operator()(const aux_chip_removal_message& m) {
  auto it = std::find_if(aux_chips_.begin(), aux_chips_.end(),
                         [&](const usb_auxiliary_chip& c) { return c.info.native_id == m.native_id; });
  if (it == aux_chips_.end()) return;
  hvx::util::log_info("aux chip removal [%04X] [%04X]\n", static_cast<unsigned>(it->info.vendor_id),
                      static_cast<unsigned>(it->info.product_id));
  if (fw_controller_) {
    for (const auto& c : it->components) notify_component_removal(*fw_controller_, component_name(c));
  }
  aux_chips_.erase(it);
  refresh_item();
}

void vortelpp_device::create_fw_controller() {
  if (!device_) return;
  const auto main = device_->componentsVersion().get_main();
  fw_controller::component_configuration config;
  config.device_id = box_id_;
  config.serial_number = device_->serialNumber();
  config.build_type = hvx::packager::build_type_from_branch(main.branch, static_cast<int>(nameplate_.build_type_rule));
  config.version = main.to_string();
  config.policy_key = nameplate_.model_name;
  config.product = nameplate_.firmware_name;
  config.display_name = nameplate_.codename;
  // A headset whose arrival asked for a controller takes its manifests from its receiver's.
  config.forward_manifest = controller_wanted_;
  config.custom_file_updates_all = nameplate_.fw_flag != 0;
  config.update_mode = static_cast<std::int32_t>(nameplate_.update_mode);
  config.main_component = nameplate_.fw_setting;
  config.product_kind = nameplate_.kind;
  config.policy_mode = static_cast<std::int32_t>(nameplate_.market_type);
  config.managed = nameplate_.market_type == 1 && topology_.hub_kind() != kinds::drosk_dock;
  config.key = key();
  for (const auto& component : nameplate_.firmware_components) {
    auto entry = make_chip_component(component, std::string());
    configure_component(entry);
    config.components.push_back(std::move(entry));
  }
  if (services_.options.make_fw_controller) {
    // The background transfer needs the generic update feature and a link of the headset's own.
    std::unique_ptr<silent_fw_update> silent;
    if (features_.generic_dfu && device_->bus() != hardware_device::DeviceBus::BRIDGE) {
      silent = std::make_unique<vpp_silent_fw_update>(key(), nameplate_.silent_fw_install, *features_.generic_dfu,
                                                      fifo_, services_.timing.silent_update_settle);
    }
    fw_controller_ = services_.options.make_fw_controller(
        {*this, config, [this] { refresh_item(); }, provisioning_, fifo_, fw_setup_, std::move(silent)});
  }
  refresh_item();
}

bool vortelpp_device::configure_component(fw_controller::component_entry& c) {
  const auto& name = component_name(c);
  if (name == "hub" || name == "headset" || name == "headsetOta") {
    set_component_version(c, device_->componentsVersion().main_to_string());
    set_component_target(c, firmware_target(false));
    std::pair<int, int> twin;
    if (catalog_.find_twin_ids(nameplate_.vendor_id, nameplate_.product_id, twin)) set_twin_ids(c, twin);
    return true;
  }
  if (name == "pemrik") {
    configure_companion_chip(c);
    return true;
  }
  if (name == "mst") {
    prepare_mst_config(c);
    return true;
  }
  if (name == "pd") return configure_hub_component("PD", c);
  if (name == "mHub") return configure_hub_component("MB", c);
  if (name == "hHub") return configure_hub_component("HUB", c);
  if (name == "aHub") return configure_hub_component("AUDB", c);
  if (name == "brindleMainFirmware" || name == "brindleSoftFirmware") return configure_dock_component(c);
  return false;
}

void vortelpp_device::configure_companion_chip(fw_controller::component_entry& c) {
  std::shared_ptr<vortelpp::Feature0112iCompanionChipDFU> companion;
  init_feature(companion);
  std::uint8_t available = 0;
  if (companion && !companion->isCompanionChipDFUAvailable(available)) {
    hvx::util::log_error("isCompanionChipDFUAvailable failure [%s]\n", id().c_str());
    available = 0;
  }
  set_component_version(c, device_->componentsVersion().get(hardware_device::Component::SOFT_DEVICE).to_string());
  set_component_target(c, firmware_target(true));
  set_companion(c, available == 1);
  if (hvx::util::always_update_available()) {
    set_forced_image(c, (std::filesystem::path(hvx::util::paths::updates_folder()) / "force").string());
  }
}

bool vortelpp_device::configure_hub_component(const std::string& suffix, fw_controller::component_entry& c) {
  set_component_target(c, device_target() + "_" + suffix);
  for (auto& chip : aux_chips_) {
    for (auto& found : chip.components) {
      if (component_name(found) != component_name(c)) continue;
      set_component_version(c, hex_version_format(c) ? hvx::util::hex_version_to_decimal(component_version(found))
                                                      : component_version(found));
      vortelpp_nameplate plate;
      if (catalog_.find_usb_nameplate(static_cast<std::uint16_t>(chip.info.vendor_id),
                                      static_cast<std::uint16_t>(chip.info.product_id),
                                      device_->hardwareInfo().secondByte, plate)) {
        for (const auto& fresh : plate.firmware_components) {
          if (fresh.key != component_name(found)) continue;
          take_catalog_fields(found, fresh);
          break;
        }
      } else {
        hvx::util::log_error("USB chip nameplate not found\n");
      }
      take_updater_fields(c, found);
      return true;
    }
  }
  return false;
}

bool vortelpp_device::configure_dock_component(fw_controller::component_entry& c) {
  for (const auto& chip : aux_chips_) {
    for (const auto& found : chip.components) {
      if (component_name(found) != component_name(c)) continue;
      set_component_target(c, component_target(found));
      set_component_version(c, component_version(found));
      take_updater_fields(c, found);
      return true;
    }
  }
  return false;
}

void vortelpp_device::prepare_mst_config(fw_controller::component_entry& c) {
  set_component_target(c, device_target() + "_MST");
  if (!services_.options.make_version_query) return;
  const auto component = c;
  auto& fifo = fifo_;
  version_query_.reset();
  version_query_ = services_.options.make_version_query(
      component_updater(c), component_target(c), [this, &fifo, component](const std::string& reported) {
        if (reported.empty()) {
          hvx::util::log_error("Failed to read MST version\n");
          return;
        }
        std::string version =
            reported.rfind("0x", 0) == 0 ? std::string() : hvx::util::decimal_version_to_hex(reported);
        if (version.empty()) {
          hvx::util::log_error("Unexpected MST version [%s], will default to 0.0.0\n", reported.c_str());
        }
        fifo.post_task([this, component, version] { on_mst_version(component, version); }, this);
      });
}

void vortelpp_device::on_mst_version(const fw_controller::component_entry& component, const std::string& version) {
  read_versions_.emplace_back(component_name(component), version);
  refresh_item();
  if (!fw_controller_) return;
  auto copy = component;
  set_component_version(copy, hex_version_format(copy) ? hvx::util::hex_version_to_decimal(version) : version);
  fw_component fresh;
  if (catalog_.find_aux_component(component_name(copy), device_->hardwareInfo().secondByte, fresh)) {
    take_catalog_fields(copy, fresh);
  } else {
    hvx::util::log_error("MST component not found in catalog\n");
  }
  notify_component_arrival(*fw_controller_, copy);
}

std::string vortelpp_device::device_target() const {
  return make_device_id(device_->vid(), device_->pid(), device_->connectorSerialNumber());
}

std::string vortelpp_device::prefixed_target(const std::string& prefix, bool bridged_allowed) const {
  switch (device_->bus()) {
    case hardware_device::DeviceBus::USB:
      return prefix + device_target();
    case hardware_device::DeviceBus::BRIDGE:
      return bridged_allowed ? prefix + device_target() + "_" + device_->native_id() : std::string();
    default:
      return prefix + hvx::util::format_bt_address(device_->path());
  }
}

std::string vortelpp_device::firmware_target(bool companion) const {
  if (!device_) return {};
  switch (nameplate_.update_mode) {
    case 1:
      if (nameplate_.vendor_id != 0 && device_->bus() != hardware_device::DeviceBus::BRIDGE) {
        return hvx::util::format_bt_address(device_->path());
      }
      return device_target();
    case 7:
      return device_target();
    case 3:
      return prefixed_target("010A_", true);
    case 4:
      return prefixed_target("0503_", true);
    case 5:
    case 11:
      return prefixed_target(companion ? "0112_" : "", false);
    default:
      return {};
  }
}

}  // namespace hvx::devices
