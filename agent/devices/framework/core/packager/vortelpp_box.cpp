// The Vortel box: rendering and announcements of one wired Vortel product.
#include "agent/devices/framework/core/packager/vortelpp_box.h"

#include "agent/devices/framework/core/packager/box_rendering.h"
#include "common/util/log.h"

namespace hvx::packager {

namespace pd = hvx::protocol::devices;
namespace sync = hvx::protocol::sync_brakmor;

namespace {

struct chip_field {
  const char* name;
  pd::Component::Type type;
  void (*set)(pd::DeviceInterface&, const std::string&);
};

const chip_field chip_fields[] = {
    {"pd", pd::Component::POWER_DELIVERY, [](pd::DeviceInterface& i, const std::string& v) { i.set_pd_version(v); }},
    {"mst", pd::Component::MULTI_STREAM_TRANSPORT, [](pd::DeviceInterface& i, const std::string& v) { i.set_mst_version(v); }},
    {"mHub", pd::Component::M_HUB, [](pd::DeviceInterface& i, const std::string& v) { i.set_mhub_version(v); }},
    {"hHub", pd::Component::H_HUB, [](pd::DeviceInterface& i, const std::string& v) { i.set_hhub_version(v); }},
    {"aHub", pd::Component::A_HUB, [](pd::DeviceInterface& i, const std::string& v) { i.set_ahub_version(v); }},
    {"brindleMainFirmware", pd::Component::RECEIVER, [](pd::DeviceInterface& i, const std::string& v) { i.set_dm_version(v); }},
    {"brindleSoftFirmware", pd::Component::SOFT_DEVICE, [](pd::DeviceInterface& i, const std::string& v) { i.set_ds_version(v); }},
};

}  // namespace

void add_chip_versions(const vortelpp_item_entry& entry, pd::DeviceInterface& interface) {
  for (const auto& [name, version] : entry.chip_versions) {
    for (const auto& field : chip_fields) {
      if (name != field.name) continue;
      auto* component = interface.add_components();
      component->set_type(field.type);
      component->set_version(version);
      field.set(interface, version);
      break;
    }
  }
}

box_rendering render_vortelpp(const std::string& id, const vortelpp_item_entry& entry, bool announced) {
  box_rendering out;
  const auto& plate = entry.nameplate;
  auto* source = entry.device;
  const auto versions = source ? source->componentsVersion() : hardware_device::ComponentsVersion();
  const auto hardware = source ? source->hardware_info() : vortelpp_hardware_info{};
  const auto firmware = versions.main_to_string();

  pd::DeviceInterface interface;
  add_components(versions, interface);
  interface.set_build_type(entry.build_type_source == 1
                               ? build_type_from_branch(versions.get_main().branch, entry.build_type_source)
                               : build_type_from_flag(entry.engineering_build));
  interface.set_id(id);
  interface.set_bus(pd::DeviceInterface::VORTELPP);
  interface.set_connection_type(pd::USB);
  set_device_identity(interface, source);
  interface.set_firmware_version(firmware);
  interface.set_present(announced);
  interface.set_connected(announced);
  interface.set_ready(announced);
  interface.set_sync_type(plate.model_name);
  interface.set_display_name(plate.display_name);
  interface.set_color_code(hardware.color_code());
  interface.set_hardware_revision(hardware.hardware_revision());
  interface.set_extended_model(hardware.extended_model());
  interface.set_orientation(pd::DeviceInterface::LEFT);
  add_chip_versions(entry, interface);

  std::string user_name = entry.user_name;
  if (user_name.empty()) user_name = entry.default_name;
  if (user_name.empty()) user_name = plate.display_name;

  auto& device = out.device;
  device.set_id(id);
  device.set_model_id(plate.codename);
  device.set_display_name(plate.display_name);
  device.set_user_defined_name(user_name);
  device.set_type(hvx::devices::to_protocol_device_type(plate.kind));
  *device.mutable_capabilities() = entry.capabilities;
  device.set_parent_device_id(entry.parent_id);
  device.set_is_child(!entry.parent_id.empty());
  device.set_is_drosk_child(entry.parent_kind == hvx::devices::kinds::drosk_dock);
  device.set_primary_color_code(interface.color_code());
  device.set_primary_hardware_revision(interface.hardware_revision());
  device.set_connection_type(interface.connection_type());
  device.set_state(!announced || entry.update_in_progress ? pd::Device::NOT_READY : pd::Device::READY);
  auto* dfu = device.mutable_dfu_info();
  dfu->set_dfu_available(entry.update_available);
  dfu->set_dfu_in_progress(entry.update_in_progress);
  dfu->set_dfu_required(firmware_update_required(plate.kind == hvx::devices::kinds::vortel_headset_update,
                                                 entry.update_critical, firmware, plate.min_firmware_version));
  auto* info = device.mutable_info();
  info->set_serial_number(interface.serial_number().value());
  auto* firmware_info = info->mutable_firmware_info();
  firmware_info->set_firmware_version(main_version(interface));
  firmware_info->set_build_type(interface.build_type());
  firmware_info->set_extended_model(static_cast<std::int32_t>(interface.extended_model()));
  firmware_info->set_version_type(interface.bus());
  info->mutable_wireless_state()->set_state(hvx::protocol::wireless::Wireless::WIRED);
  info->mutable_wireless_state()->set_bus_type(hvx::protocol::wireless::Wireless::USB);
  device.set_is_wireless(false);
  device.set_has_headset_pairing_info(entry.has_headset_pairing_info);
  device.set_is_market_b2b(plate.is_market_b2b());
  device.set_managed(entry.managed);

  sync::Accessory accessory;
  accessory.set_name(plate.display_name);
  accessory.set_type(plate.model_name);
  accessory.set_color(std::to_string(interface.color_code()));
  accessory.set_vid(accessory_hex_id(source ? source->vid() : 0));
  accessory.set_pid(accessory_hex_id(source ? source->pid() : 0));
  accessory.set_serial(interface.serial_number().value());
  accessory.set_fw(firmware);
  accessory.set_cxn(accessory_connection(pd::USB));
  accessory.set_category(hvx::devices::category_text(device.type()));
  accessory.set_user_defined_name(user_name);
  out.accessory = std::move(accessory);

  auto* mode = device.mutable_virtual_device()->add_modes();
  mode->set_wireless(false);
  *mode->add_interfaces() = std::move(interface);
  return out;
}

vortelpp_box::vortelpp_box(std::string id, const vortelpp_item_entry& entry,
                           hvx::devices::provisioning_status_provider_interface& provider)
    : single_item_box(std::move(id), &provider, false) {
  set_initial(render_vortelpp(this->id(), entry, false));
}

vortelpp_box::~vortelpp_box() {
  if (!announced()) {
    hvx::util::log_info("arrival not announced, skipping removal announcement [%s]", id().c_str());
  }
}

void vortelpp_box::update(const vortelpp_item_entry& entry) { replace(render_vortelpp(id(), entry, announced())); }

void vortelpp_box::announce_removal() {
  if (!announced()) {
    hvx::util::log_info("arrival not announced, skipping removal announcement [%s]", id().c_str());
    return;
  }
  withdraw();
}

}  // namespace hvx::packager
