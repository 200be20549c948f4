// The wireless audio box: earbuds and their receiver as one headset.
#include "agent/devices/framework/core/packager/wireless_audio_box.h"

#include "agent/devices/framework/core/packager/box_rendering.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::packager {

namespace pd = hvx::protocol::devices;
namespace sync = hvx::protocol::sync_brakmor;
using hvx::protocol::wireless::Wireless;
using hardware_device::DeviceBus;

namespace {

constexpr const char* headset_category = "Headset";

void set_interface_ready(pd::DeviceInterface& interface, bool ready) {
  interface.set_present(ready);
  interface.set_connected(ready);
  interface.set_ready(ready);
}

void fill_firmware_info(const pd::DeviceInterface& interface, pd::FirmwareInfo& info) {
  info.set_firmware_version(main_version(interface));
  info.set_build_type(interface.build_type());
  info.set_extended_model(static_cast<std::int32_t>(interface.extended_model()));
  info.set_version_type(interface.bus());
}

void apply_earbud_update(const earbud_update& part, pd::DeviceInterface& interface) {
  interface.clear_components();
  add_components(part.components, interface);
  interface.mutable_serial_number()->set_value(part.serial_number);
  interface.set_firmware_version(part.components.main_to_string());
  interface.set_color_code(part.color_code);
  interface.set_orientation(part.orientation == 1 ? pd::DeviceInterface::RIGHT : pd::DeviceInterface::LEFT);
  interface.set_hardware_revision(part.hardware_revision);
  interface.set_extended_model(part.extended_model);
}

}  // namespace

pd::DeviceInterface render_earbud_interface(const std::string& item_id, const vortelpp_item_entry& entry, bool ready) {
  pd::DeviceInterface interface;
  auto* source = entry.device;
  const bool secondary = entry.nameplate.kind == hvx::devices::kinds::secondary_earbud;
  switch (source ? source->bus() : DeviceBus::USB) {
    case DeviceBus::USB:
      interface.set_bus(pd::DeviceInterface::VORTELPP);
      interface.set_connection_type(pd::USB);
      break;
    case DeviceBus::BLUETOOTH:
      interface.set_bus(pd::DeviceInterface::VORTELPP);
      interface.set_connection_type(pd::BLUETOOTH);
      break;
    case DeviceBus::BRIDGE:
      interface.set_bus(secondary ? pd::DeviceInterface::VORTELPP_BRIDGE : pd::DeviceInterface::VORTELPP);
      interface.set_connection_type(secondary ? pd::INVALID_CONNECTION : pd::DOCK);
      break;
  }
  const auto versions = source ? source->componentsVersion() : hardware_device::ComponentsVersion();
  interface.set_audio_version(version_text(versions, hardware_device::Component::SOFT_DEVICE));
  add_components(versions, interface);
  interface.set_id(item_id);
  interface.set_vid(hex_id(entry.vid));
  interface.set_pid(hex_id(entry.pid));
  interface.set_firmware_version(versions.main_to_string());
  interface.set_build_type(build_type_from_flag(entry.engineering_build));
  if (source) {
    interface.set_path(source->path());
    interface.set_native_id(source->native_id());
    interface.mutable_serial_number()->set_value(source->serialNumber());
    const auto hardware = source->hardware_info();
    interface.set_color_code(hardware.color_code());
    interface.set_hardware_revision(hardware.hardware_revision());
    interface.set_extended_model(hardware.extended_model());
    interface.set_orientation(hardware.orientation == 1 ? pd::DeviceInterface::RIGHT : pd::DeviceInterface::LEFT);
  }
  interface.set_parent_device_id(entry.parent_id);
  interface.set_sync_type(entry.nameplate.model_name);
  interface.set_display_name(entry.nameplate.display_name);
  set_interface_ready(interface, ready);
  return interface;
}

pd::DeviceInterface render_receiver_interface(const std::string& item_id, const dongle_item_entry& entry, bool ready) {
  pd::DeviceInterface interface;
  auto* source = entry.device;
  const auto versions = source ? source->componentsVersion() : hardware_device::ComponentsVersion();
  add_components(versions, interface);
  interface.set_id(item_id);
  interface.set_bus(pd::DeviceInterface::TREVVAN_RECEIVER);
  interface.set_connection_type(pd::USB);
  interface.set_firmware_version(versions.main_to_string());
  set_device_identity(interface, source);
  if (source) {
    interface.set_extended_model(source->receiver_model_id());
    interface.set_color_code(source->color_code());
  }
  interface.set_parent_device_id(entry.parent_id);
  interface.set_is_receiver(true);
  interface.set_sync_type(entry.nameplate.model_name);
  interface.set_display_name(entry.nameplate.display_name);
  set_interface_ready(interface, ready);
  return interface;
}

// --- components -----------------------------------------------------------------

wireless_audio_box_component::wireless_audio_box_component(std::string id, const item_entry& entry)
    : id(std::move(id)),
      update_available(entry.update_available),
      update_critical(entry.update_critical),
      update_in_progress(entry.update_in_progress),
      cadro_managed(entry.managed) {}

void wireless_audio_box_component::set_ready(bool value) {
  ready = value;
  set_interface_ready(interface, value);
}

void wireless_audio_box_component::fill_device(pd::Device& device) const {
  device.set_primary_color_code(interface.color_code());
  device.set_primary_hardware_revision(interface.hardware_revision());
  device.set_connection_type(interface.connection_type());
  device.set_managed(cadro_managed);
}

void wireless_audio_box_component::fill_accessory(sync::Accessory& accessory) const {
  accessory.set_color(std::to_string(interface.color_code()));
  accessory.set_serial(interface.serial_number().value());
  accessory.set_fw(interface.firmware_version());
  accessory.set_cxn(accessory_connection(interface.connection_type()));
}

audio_item_info::audio_item_info(std::string id, const vortelpp_item_entry& entry, pd::DeviceInterface rendered)
    : wireless_audio_box_component(std::move(id), entry),
      nameplate(entry.nameplate),
      capabilities(entry.capabilities),
      user_name(entry.user_name),
      vid(entry.vid),
      pid(entry.pid) {
  interface = std::move(rendered);
  // The entry's own ids may be unset; the device then knows them.
  if (entry.device && vid == 0 && pid == 0) {
    vid = static_cast<std::uint16_t>(entry.device->vid());
    pid = static_cast<std::uint16_t>(entry.device->pid());
  }
}

void audio_item_info::fill_device(pd::Device& device) const {
  device.set_model_id(nameplate.codename);
  device.set_display_name(nameplate.display_name);
  *device.mutable_capabilities() = capabilities;
  device.set_is_market_b2b(nameplate.is_market_b2b());
  wireless_audio_box_component::fill_device(device);
}

void audio_item_info::fill_accessory(sync::Accessory& accessory) const {
  accessory.set_name(nameplate.display_name);
  accessory.set_type(nameplate.model_name);
  accessory.set_vid(accessory_hex_id(vid));
  accessory.set_pid(accessory_hex_id(pid));
  wireless_audio_box_component::fill_accessory(accessory);
}

void audio_item_info::fill_dfu_info(hvx::protocol::dfu::Info& info) const {
  info.set_dfu_available(update_available);
  info.set_dfu_required(firmware_update_required(false, update_critical, interface.firmware_version(),
                                                 nameplate.min_firmware_version));
}

receiver_info::receiver_info(std::string id, const dongle_item_entry& entry, pd::DeviceInterface rendered)
    : wireless_audio_box_component(std::move(id), entry),
      nameplate(entry.nameplate),
      capability_flags(entry.capability_flags),
      behind_drosk_dock(entry.parent_kind == hvx::devices::kinds::drosk_dock) {
  interface = std::move(rendered);
  const int state = entry.device ? entry.device->link_state() : 0;
  wireless.set_state(state >= Wireless::UNPAIRED && state <= Wireless::CONNECTED ? static_cast<Wireless::State>(state)
                                                                                 : Wireless::INVALID);
  wireless.set_bus_type(Wireless::RECEIVER);
}

void receiver_info::fill_device(pd::Device& device) const {
  device.set_model_id(nameplate.codename);
  device.set_display_name(nameplate.display_name);
  *device.mutable_capabilities() = receiver_capabilities(capability_flags);
  device.set_is_market_b2b(nameplate.is_market_b2b());
  wireless_audio_box_component::fill_device(device);
}

void receiver_info::fill_accessory(sync::Accessory& accessory) const {
  accessory.set_name(nameplate.display_name);
  accessory.set_type(nameplate.model_name);
  accessory.set_vid(accessory_hex_id(nameplate.vendor_id));
  accessory.set_pid(accessory_hex_id(nameplate.product_id));
  wireless_audio_box_component::fill_accessory(accessory);
}

void receiver_info::fill_dfu_info(hvx::protocol::dfu::Info& info) const {
  info.set_dfu_receiver_available(update_available);
  info.set_dfu_receiver_required(firmware_update_required(nameplate.kind == hvx::devices::kinds::headset_receiver_update,
                                                          update_critical, interface.firmware_version(),
                                                          nameplate.min_firmware_version));
}

// --- the box --------------------------------------------------------------------

wireless_audio_box::wireless_audio_box(std::string id, hvx::devices::provisioning_status_provider_interface& provider)
    : id_(std::move(id)), provider_(&provider) {}

wireless_audio_box::~wireless_audio_box() {
  if (!announced_) return;
  hvx::router::broadcast(paths::removal, device_);
  provider_->on_accessory_removal(id_);
}

std::unique_ptr<audio_item_info>* wireless_audio_box::audio_slot(int kind) {
  if (kind == hvx::devices::kinds::primary_earbud || kind == hvx::devices::kinds::primary_earbud_alternate) {
    return &primary_;
  }
  if (kind == hvx::devices::kinds::secondary_earbud) return &secondary_;
  return nullptr;
}

void wireless_audio_box::set_audio_item(const std::string& item_id, const vortelpp_item_entry& entry) {
  auto* slot = audio_slot(entry.nameplate.kind);
  if (slot == nullptr) return;
  *slot = std::make_unique<audio_item_info>(item_id, entry, render_earbud_interface(item_id, entry, false));
}

void wireless_audio_box::set_receiver(const std::string& item_id, const dongle_item_entry& entry) {
  if (receiver_) {
    hvx::util::log_warn("Receiver found in box, removal pending: [%d]", receiver_->pending_removal ? 1 : 0);
  }
  receiver_ = std::make_unique<receiver_info>(item_id, entry, render_receiver_interface(item_id, entry, false));
}

const wireless_audio_box_component* wireless_audio_box::speaker() const {
  if (primary_ && primary_->ready) return primary_.get();
  if (receiver_ && receiver_->ready) return receiver_.get();
  return nullptr;
}

void wireless_audio_box::render() {
  const auto* speaking = speaker();
  if (speaking == nullptr) return;
  const bool primary_ready = primary_ && primary_->ready;
  const bool receiver_ready = receiver_ && receiver_->ready;

  pd::Device device;
  auto* mode = device.mutable_virtual_device()->add_modes();
  mode->set_wireless(true);
  if (primary_ready) *mode->add_interfaces() = primary_->interface;
  if (primary_ready && secondary_ && secondary_->ready) *mode->add_interfaces() = secondary_->interface;
  if (receiver_ready) *mode->add_interfaces() = receiver_->interface;

  auto* info = device.mutable_info();
  info->set_serial_number(speaking->interface.serial_number().value());
  if (receiver_) {
    *info->mutable_wireless_state() = receiver_->wireless;
  } else {
    info->mutable_wireless_state()->set_state(Wireless::CONNECTED);
    info->mutable_wireless_state()->set_bus_type(Wireless::BLUETOOTH);
  }
  if (primary_ready) fill_firmware_info(primary_->interface, *info->mutable_firmware_info());
  if (receiver_ready) fill_firmware_info(receiver_->interface, *info->mutable_firmware_info_receiver());

  if (primary_ready) {
    device.set_state(primary_->update_in_progress ? pd::Device::NOT_READY : pd::Device::READY);
  } else {
    device.set_state(receiver_->update_in_progress ? pd::Device::NOT_READY : pd::Device::WAITING_CONNECTION);
  }

  auto* dfu = device.mutable_dfu_info();
  if (primary_ready) primary_->fill_dfu_info(*dfu);
  if (receiver_ready) receiver_->fill_dfu_info(*dfu);
  dfu->set_dfu_in_progress((primary_ready && primary_->update_in_progress) ||
                           (receiver_ready && receiver_->update_in_progress));

  device.set_id(id_);
  device.set_user_defined_name(primary_ready ? primary_->user_name : std::string());
  device.set_type(pd::Device::HEADSET);
  device.set_is_wireless(true);
  speaking->fill_device(device);
  if (receiver_) {
    device.mutable_receiver_capabilities()->set_plexor_app(receiver_->capability_flags.plexor_app);
    device.set_is_drosk_child(receiver_->behind_drosk_dock);
  }
  const std::string parent = receiver_ ? receiver_->interface.parent_device_id()
                                       : (primary_ ? primary_->interface.parent_device_id() : std::string());
  device.set_parent_device_id(parent);
  device.set_is_child(!parent.empty());
  device_ = std::move(device);
}

std::optional<accessory_record> wireless_audio_box::make_accessory_record() const {
  const auto* speaking = speaker();
  if (speaking == nullptr) return std::nullopt;
  const bool primary_ready = primary_ && primary_->ready;
  accessory_record record;
  record.accessory.set_category(headset_category);
  record.accessory.set_user_defined_name(primary_ready ? primary_->user_name : std::string());
  speaking->fill_accessory(record.accessory);
  record.device_id = id_;
  record.connected = device_.state() == (primary_ready ? pd::Device::READY : pd::Device::WAITING_CONNECTION);
  record.is_market_b2b = speaking->is_market_b2b();
  record.is_drosk_child = receiver_ ? receiver_->behind_drosk_dock : false;
  record.is_receiver = speaking == receiver_.get();
  return record;
}

void wireless_audio_box::notify_provider() {
  if (auto record = make_accessory_record()) {
    if (announced_) {
      provider_->on_accessory_changed(*record);
    } else {
      provider_->on_accessory_arrival(*record);
    }
  } else {
    provider_->on_accessory_removal(id_);
  }
}

void wireless_audio_box::broadcast_change() {
  render();
  if (!announced_) return;
  hvx::router::broadcast(paths::state_changed, device_);
  notify_provider();
}

void wireless_audio_box::refresh() {
  if (!has_speaker()) {
    device_.set_state(pd::Device::INVALID_STATE);
    device_.clear_virtual_device();
    device_.clear_dfu_info();
    device_.clear_info();
    if (announced_) {
      notify_provider();
      hvx::router::broadcast(paths::removal, device_);
      announced_ = false;
    }
    return;
  }
  broadcast_change();
}

void wireless_audio_box::remove_item(int kind) {
  using namespace hvx::devices::kinds;
  if (kind == headset_receiver || kind == headset_receiver_update) {
    if (!receiver_) {
      hvx::util::log_error("Receiver not found in the box");
      return;
    }
    if (primary_) {
      hvx::util::log_info("Receiver is pending removal");
      receiver_->pending_removal = true;
      return;
    }
    receiver_.reset();
  } else if (kind == primary_earbud || kind == primary_earbud_alternate) {
    if (!primary_) {
      hvx::util::log_error("Primary audio not found in the box");
      return;
    }
    primary_.reset();
    secondary_.reset();
    if (receiver_ && receiver_->pending_removal) {
      hvx::util::log_info("Receiver is no longer pending removal");
      receiver_.reset();
    }
  } else if (kind == secondary_earbud) {
    if (!secondary_) {
      hvx::util::log_info("Secondary audio has been already removed from the box");
      return;
    }
    secondary_.reset();
  } else {
    return;
  }
  refresh();
}

void wireless_audio_box::announce_arrival(int kind) {
  using namespace hvx::devices::kinds;
  wireless_audio_box_component* item = nullptr;
  if (kind == headset_receiver || kind == headset_receiver_update) {
    item = receiver_.get();
  } else if (auto* slot = audio_slot(kind)) {
    item = slot->get();
  }
  if (item == nullptr) {
    hvx::util::log_warn("unable to announce arrival, item missing in the box");
    return;
  }
  item->set_ready(true);
  if (kind == secondary_earbud && !(primary_ && primary_->ready)) {
    hvx::util::log_info("primary audio not ready, so not reporting secondary audio yet");
    return;
  }
  render();
  hvx::router::broadcast(announced_ ? paths::state_changed : paths::arrival, device_);
  notify_provider();
  announced_ = true;
}

void wireless_audio_box::announce_removal(int kind) {
  auto* slot = audio_slot(kind);
  audio_item_info* item = slot ? slot->get() : nullptr;
  if (item == nullptr) {
    hvx::util::log_warn("unable to announce removal, item missing in the box");
    return;
  }
  if (!item->ready) {
    hvx::util::log_info("item arrival not announced, skipping removal announcement [%s]", item->id.c_str());
    return;
  }
  item->set_ready(false);
  refresh();
}

void wireless_audio_box::update_audio_item(const vortelpp_item_entry& entry) {
  auto* slot = audio_slot(entry.nameplate.kind);
  if (slot == nullptr) return;
  if (!*slot) {
    const std::string native_id = entry.device ? entry.device->native_id() : std::string();
    hvx::util::log_info("deletion announced by the removed parent [%s]", native_id.c_str());
    return;
  }
  const std::string item_id = (*slot)->id;
  const bool ready = (*slot)->ready;
  *slot = std::make_unique<audio_item_info>(item_id, entry, render_earbud_interface(item_id, entry, ready));
  (*slot)->ready = ready;
  broadcast_change();
}

void wireless_audio_box::update_receiver(const dongle_item_entry& entry) {
  if (!receiver_) {
    hvx::util::log_warn("Receiver not found in the box");
    return;
  }
  const std::string item_id = receiver_->id;
  const bool ready = receiver_->ready;
  receiver_ = std::make_unique<receiver_info>(item_id, entry, render_receiver_interface(item_id, entry, ready));
  receiver_->ready = ready;
  broadcast_change();
}

void wireless_audio_box::update_earbuds(const true_wireless_update& update) {
  if (primary_) {
    apply_earbud_update(update.primary, primary_->interface);
  } else {
    hvx::util::log_warn("primary earbud info update failure");
  }
  hvx::util::log_info("secondary earbud info update, found in box: [%d] found in bridge registry: [%d]",
                      secondary_ ? 1 : 0, update.secondary ? 1 : 0);
  if (secondary_ && update.secondary) apply_earbud_update(*update.secondary, secondary_->interface);
  broadcast_change();
}

std::optional<pd::Device> wireless_audio_box::describe() const {
  if (!has_speaker()) return std::nullopt;
  return device_;
}

}  // namespace hvx::packager
