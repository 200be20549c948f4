// Descriptions and announcements of the one-item boxes.
#include "agent/devices/framework/core/packager/single_item_boxes.h"

#include "agent/devices/framework/core/packager/box_rendering.h"
#include "common/ipc/router.h"
#include "common/util/strings.h"

namespace hvx::packager {

namespace pd = hvx::protocol::devices;
namespace sync = hvx::protocol::sync_brakmor;
using hardware_device::Component;

namespace {

// Turns the entry of a camera, vexo device, vexo dongle or drosk dock into a protocol Device, plus
// an accessory record for the first two, and tells clients about it. Each box renders once,
// unannounced, in its constructor; updates render again with the current announced flag and
// replace the stored result. The base class keeps that rendering and the flag, and broadcasts
// arrival, change and removal from them. Nothing here locks, so callers must serialize their calls
// to a box.
constexpr const char* camera_category = "Rerazu";

// The fields every one-item box fills the same way.
void fill_common(pd::Device& device, const std::string& id, const item_entry& entry,
                 const hvx::devices::nameplate& plate, bool announced, pd::DeviceInterface interface) {
  // The interface arrives by value and is moved into the device at the end, so a caller must
  // finish filling it, and copy out whatever it still needs, before this call.
  device.set_id(id);
  device.set_model_id(plate.codename);
  device.set_type(hvx::devices::to_protocol_device_type(plate.kind));
  device.set_parent_device_id(entry.parent_id);
  device.set_is_child(!entry.parent_id.empty());
  device.set_is_drosk_child(entry.parent_kind == hvx::devices::kinds::drosk_dock);
  // An announced device is still NOT_READY while its update runs: announced true with
  // update_in_progress true gives NOT_READY, and READY needs true and false.
  device.set_state(!announced || entry.update_in_progress ? pd::Device::NOT_READY : pd::Device::READY);
  device.set_is_market_b2b(plate.is_market_b2b());
  device.set_managed(entry.managed);

  interface.set_id(id);
  interface.set_parent_device_id(entry.parent_id);
  interface.set_present(announced);
  interface.set_connected(announced);
  interface.set_ready(announced);
  interface.set_sync_type(plate.model_name);

  auto* info = device.mutable_info();
  // The serial number and firmware details are copied out of the interface, so its identity and
  // versions must already be set.
  info->set_serial_number(interface.serial_number().value());
  auto* firmware = info->mutable_firmware_info();
  firmware->set_firmware_version(main_version(interface));
  firmware->set_extended_model(static_cast<std::int32_t>(interface.extended_model()));
  firmware->set_version_type(interface.bus());

  auto* mode = device.mutable_virtual_device()->add_modes();
  mode->set_wireless(false);
  *mode->add_interfaces() = std::move(interface);
}

// For families that always hang on USB. render_vexo fills the same fields itself, because its
// connection varies.
void set_wired(pd::Device& device) {
  auto* wireless = device.mutable_info()->mutable_wireless_state();
  wireless->set_state(hvx::protocol::wireless::Wireless::WIRED);
  wireless->set_bus_type(hvx::protocol::wireless::Wireless::USB);
}

// The required flag is passed in because each family has its own way of telling that a device is
// in update mode.
void set_dfu(pd::Device& device, const item_entry& entry, bool required) {
  auto* dfu = device.mutable_dfu_info();
  dfu->set_dfu_available(entry.update_available);
  dfu->set_dfu_required(required);
  dfu->set_dfu_in_progress(entry.update_in_progress);
}

// The device's own name is used only if the entry asks for it and a device is present; otherwise
// the nameplate name stands. The optional rule is applied to whichever name was chosen.
std::string vexo_display_name(const vexo_item_entry& entry) {
  std::string name = entry.name_from_device && entry.device ? entry.device->device_name() : entry.nameplate.display_name;
  if (entry.display_name_rule) name = entry.display_name_rule(name);
  return name;
}

// Checks the raw number before casting, so that a value outside DISCOVERING to TIMEOUT becomes
// UNKNOWN instead of an enum value with no name. This relies on the pairing states being numbered
// without gaps between those two.
pd::Device::VexoPairingState pairing_state(int state) {
  constexpr int first = pd::Device::DISCOVERING;
  constexpr int last = pd::Device::TIMEOUT;
  return state >= first && state <= last ? static_cast<pd::Device::VexoPairingState>(state) : pd::Device::UNKNOWN;
}

}  // namespace

// Works without an open camera: versions are then empty, color and hardware revision are 0 and the
// USB speed is INVALID_SPEED. The result depends only on the arguments and what the camera
// reports, and nothing is broadcast.
box_rendering render_camera(const std::string& id, const camera_item_entry& entry, bool announced) {
  box_rendering out;
  const auto& plate = entry.nameplate;
  const auto versions = entry.camera ? entry.camera->components_version() : hardware_device::ComponentsVersion();
  const int color = entry.camera ? entry.camera->color_code() : 0;
  const std::uint32_t hardware_revision = entry.camera ? entry.camera->hardware_revision() : 0;

  pd::DeviceInterface interface;
  interface.set_bus(pd::DeviceInterface::UVC);
  interface.set_connection_type(pd::USB);
  // The identity comes from the USB entry and not from the camera object, so it is complete even
  // when entry.camera is null.
  set_identity(interface, entry.usb.vendor_id, entry.usb.product_id, entry.usb.path, entry.usb.serial_number,
               entry.usb.native_id);
  interface.set_display_name(plate.display_name);
  interface.set_firmware_version(version_text(versions, Component::MAIN));
  interface.set_eeprom_version(version_text(versions, Component::EEPROM));
  interface.set_sensor_version(version_text(versions, Component::SENSOR));
  interface.set_hardware_revision(hardware_revision);
  interface.set_color_code(static_cast<std::uint32_t>(color));
  interface.set_is_receiver(false);
  add_components(versions, interface);

  auto& device = out.device;
  device.set_display_name(plate.display_name);
  *device.mutable_capabilities() = camera_capabilities(entry.capability_flags);
  device.set_primary_color_code(interface.color_code());
  device.set_is_wireless(false);
  device.set_connection_type(pd::USB);
  device.set_usb_speed(entry.camera ? entry.camera->usb_speed() : pd::INVALID_SPEED);
  // Has to be worked out before fill_common, which moves the interface away. For a camera, being
  // in update mode is judged by the kind alone.
  const bool required = firmware_update_required(plate.kind == hvx::devices::kinds::camera_update,
                                                 entry.update_critical, main_version(interface),
                                                 plate.min_firmware_version);
  fill_common(device, id, entry, plate, announced, std::move(interface));
  set_wired(device);
  set_dfu(device, entry, required);

  sync::Accessory accessory;
  accessory.set_name(plate.display_name);
  accessory.set_type(plate.model_name);
  accessory.set_category(camera_category);
  accessory.set_cxn(sync::USB);
  // Hiding the serial number affects only the accessory record; set_identity above was still given
  // the real one.
  accessory.set_serial(entry.serial_hidden ? std::string() : entry.usb.serial_number);
  accessory.set_vid(accessory_hex_id(entry.usb.vendor_id));
  accessory.set_pid(accessory_hex_id(entry.usb.product_id));
  // Versions are taken from the versions object again because the interface has been moved from by
  // now.
  accessory.set_fw(version_text(versions, Component::MAIN));
  accessory.set_eeprom(version_text(versions, Component::EEPROM));
  accessory.set_sensor(version_text(versions, Component::SENSOR));
  accessory.set_color(std::to_string(color));
  out.accessory = std::move(accessory);
  return out;
}

// A null device still gives a full rendering, with 0 for battery, variant and ids and with empty
// versions. The accessory is filled as well, so such a box can still be reported.
box_rendering render_vexo(const std::string& id, const vexo_item_entry& entry, bool announced) {
  box_rendering out;
  const auto& plate = entry.nameplate;
  auto* source = entry.device;
  const auto versions = source ? source->componentsVersion() : hardware_device::ComponentsVersion();
  const int connection = source ? source->connection_kind() : 0;
  const std::uint32_t variant = source ? source->model_variant() : 0;
  const std::string name = vexo_display_name(entry);
  // The user's name is read only if the device can be renamed and is present; otherwise it stays
  // empty, in the device and in the accessory alike.
  const std::string user_name = entry.capability_flags.device_rename && source
                                    ? source->friendly_name() : std::string();

  pd::DeviceInterface interface;
  interface.set_bus(pd::DeviceInterface::VEXO);
  // The cast needs the vexo_source constants from usb to bluetooth to carry the same numbers as
  // ConnectionType. Anything outside that range, such as a 0 that is not part of it, becomes
  // INVALID_CONNECTION.
  interface.set_connection_type(connection >= vexo_source::usb && connection <= vexo_source::bluetooth
                                    ? static_cast<pd::ConnectionType>(connection) : pd::INVALID_CONNECTION);
  set_device_identity(interface, source);
  interface.set_display_name(name);
  interface.set_firmware_version(versions.main_to_string());
  interface.set_build_type(versions.get_main().branch);
  interface.set_soft_version(version_text(versions, Component::SOFT_DEVICE));
  // The model variant serves both as color code and as extended model, and it is repeated in the
  // accessory below.
  interface.set_color_code(variant);
  interface.set_extended_model(variant);
  interface.set_is_receiver(false);
  add_components(versions, interface);

  auto& device = out.device;
  device.set_display_name(name);
  device.set_user_defined_name(user_name);
  *device.mutable_capabilities() = vexo_capabilities(entry.capability_flags);
  device.set_primary_color_code(variant);
  const bool wireless = connection == vexo_source::zintra || connection == vexo_source::plexor ||
                        connection == vexo_source::bluetooth;
  device.set_is_wireless(wireless);
  device.set_connection_type(interface.connection_type());
  device.set_battery_level(source ? source->battery_level() : 0);
  for (const auto& warning : entry.warnings) device.add_warnings(warning);
  // Here update mode is asked from the device itself, where the camera and the dongle infer it
  // from their kind.
  const bool required = firmware_update_required(source && source->in_dfu_mode(), entry.update_critical,
                                                 main_version(interface), plate.min_firmware_version);
  const auto cxn = accessory_connection_of_kind(connection);
  // Copied now because the accessory needs it after fill_common has moved the interface away.
  const std::string serial = interface.serial_number().value();
  fill_common(device, id, entry, plate, announced, std::move(interface));
  auto* state = device.mutable_info()->mutable_wireless_state();
  if (connection == vexo_source::usb) {
    state->set_state(hvx::protocol::wireless::Wireless::WIRED);
    state->set_bus_type(hvx::protocol::wireless::Wireless::USB);
  } else {
    state->set_state(hvx::protocol::wireless::Wireless::CONNECTED);
    state->set_bus_type(hvx::protocol::wireless::Wireless::BLUETOOTH);
  }
  set_dfu(device, entry, required);

  sync::Accessory accessory;
  accessory.set_name(name);
  accessory.set_type(plate.model_name);
  accessory.set_category(hvx::devices::category_text(hvx::devices::to_protocol_device_type(plate.kind)));
  accessory.set_cxn(cxn);
  accessory.set_serial(serial);
  accessory.set_vid(accessory_hex_id(source ? source->vid() : 0));
  accessory.set_pid(accessory_hex_id(source ? source->pid() : 0));
  accessory.set_fw(versions.main_to_string());
  accessory.set_color(std::to_string(variant));
  accessory.set_extended_model_id(std::to_string(variant));
  accessory.set_battery_level(source ? source->battery_level() : 0);
  accessory.set_user_defined_name(user_name);
  out.accessory = std::move(accessory);
  return out;
}

// Leaves the accessory unset, so make_accessory_record has nothing to report for a dongle. A null
// receiver gives empty versions and variant 0.
box_rendering render_vexo_dongle(const std::string& id, const vexo_dongle_item_entry& entry, bool announced) {
  box_rendering out;
  const auto& plate = entry.nameplate;
  auto* receiver = entry.receiver;
  const auto versions = receiver ? receiver->componentsVersion() : hardware_device::ComponentsVersion();
  const std::uint32_t variant = receiver ? receiver->model_variant() : 0;

  pd::DeviceInterface interface;
  interface.set_bus(pd::DeviceInterface::VEXO);
  interface.set_connection_type(pd::USB);
  set_device_identity(interface, receiver);
  interface.set_display_name(plate.display_name);
  interface.set_firmware_version(versions.main_to_string());
  interface.set_build_type(versions.get_main().branch);
  interface.set_soft_version(versions.get(Component::SOFT_DEVICE).to_string());
  interface.set_color_code(variant);
  interface.set_extended_model(variant);
  interface.set_is_receiver(true);

  auto& device = out.device;
  device.set_display_name(plate.display_name);
  *device.mutable_capabilities() = receiver_capabilities(entry.capability_flags);
  device.set_primary_color_code(variant);
  // Without a receiver the state passed on is 0, which goes through the same range check as a real
  // one.
  device.set_vexo_pairing_state(pairing_state(receiver ? receiver->pairing_state() : 0));
  device.set_is_wireless(false);
  device.set_connection_type(pd::USB);
  // Kept as a copy for the update check and for the line after fill_common, when the interface no
  // longer holds it.
  const std::string firmware = interface.firmware_version();
  const bool required = firmware_update_required(plate.kind == hvx::devices::kinds::vexo_receiver_update,
                                                 entry.update_critical, firmware, plate.min_firmware_version);
  fill_common(device, id, entry, plate, announced, std::move(interface));
  // No components were added to this interface, so the version fill_common derives through
  // main_version is replaced by the receiver's own text. Placed before fill_common, this would be
  // overwritten.
  device.mutable_info()->mutable_firmware_info()->set_firmware_version(firmware);
  set_wired(device);
  set_dfu(device, entry, required);
  return out;
}

// Everything comes from the entry, with no device object to ask, so there is no null case. Like
// the dongle, the dock gets no accessory.
box_rendering render_drosk(const std::string& id, const drosk_item_entry& entry, bool announced) {
  box_rendering out;
  const auto& plate = entry.nameplate;

  pd::DeviceInterface interface;
  interface.set_bus(pd::DeviceInterface::HIDIO);
  interface.set_connection_type(pd::USB);
  set_identity(interface, entry.hid.vendor_id, entry.hid.product_id, entry.hid.path, entry.hid.serial_number,
               entry.hid.native_id);
  interface.mutable_secondary_serial_number()->set_value(entry.system_serial);
  interface.set_display_name(plate.display_name);
  interface.set_is_receiver(false);
  // The dock lists its hub and main versions as components directly, as it has no
  // ComponentsVersion to pass to add_components.
  auto* hub = interface.add_components();
  hub->set_type(pd::Component::M_HUB);
  hub->set_version(entry.hub_version);
  auto* main = interface.add_components();
  main->set_type(pd::Component::MAIN);
  main->set_version(entry.main_version);

  auto& device = out.device;
  device.set_display_name(plate.display_name);
  *device.mutable_capabilities() = dock_capabilities(entry.capability_flags);
  device.set_primary_color_code(0);
  device.set_is_wireless(false);
  device.set_connection_type(pd::USB);
  device.set_service_provider(entry.service_provider);
  fill_common(device, id, entry, plate, announced, std::move(interface));
  set_wired(device);
  // Calling the mutable accessor is what makes the empty message present, so a client that checks
  // for it finds it.
  device.mutable_dfu_info();  // every flag false
  return out;
}

single_item_box::single_item_box(std::string id, hvx::devices::provisioning_status_provider_interface* provider,
                                 bool state_changed_on_arrival)
    : id_(std::move(id)), provider_(provider), state_changed_on_arrival_(state_changed_on_arrival) {}

// A box that was never announced, or was withdrawn, goes quietly, so clients get one removal for
// each withdrawal or destruction of a visible box. The box's last description is sent as the
// message.
single_item_box::~single_item_box() {
  if (!announced_) return;
  hvx::router::broadcast(paths::removal, rendering_.device);
  if (provider_) provider_->on_accessory_removal(id_);
}

// For the derived constructors: it stores without broadcasting, as nobody knows the box yet.
void single_item_box::set_initial(box_rendering rendering) { rendering_ = std::move(rendering); }

// The rendering is stored before the check, so an unannounced box keeps up to date and arrives
// with its latest data. It should be rendered with the current announced flag, or its ready fields
// would contradict the box's state.
void single_item_box::replace(box_rendering rendering) {
  rendering_ = std::move(rendering);
  if (!announced_) return;
  hvx::router::broadcast(paths::state_changed, rendering_.device);
  // provider_ needs no check of its own here: a null provider already makes make_accessory_record
  // return nothing.
  if (auto record = make_accessory_record()) provider_->on_accessory_changed(*record);
}

// Takes the product away from clients while the box lives on, ready for another announce_arrival.
// A second call does nothing.
void single_item_box::withdraw() {
  if (!announced_) return;
  hvx::router::broadcast(paths::removal, rendering_.device);
  if (provider_) provider_->on_accessory_removal(id_);
  // The stored description is turned to not ready only after the removal has gone out, so the
  // broadcast still carries the last visible state. Clearing announced_ afterwards keeps the
  // destructor from sending a second removal.
  set_first_interface_ready(rendering_.device, false);
  rendering_.device.set_state(hvx::protocol::devices::Device::NOT_READY);
  announced_ = false;
}

// Flag, interface and state are set before the broadcast, because the initial rendering says
// NOT_READY and both the message and the record's connected field are read from it. There is no
// check for an earlier arrival, so calling this twice broadcasts twice.
void single_item_box::announce_arrival() {
  announced_ = true;
  set_first_interface_ready(rendering_.device, true);
  rendering_.device.set_state(hvx::protocol::devices::Device::READY);
  hvx::router::broadcast(paths::arrival, rendering_.device);
  // Cameras and docks are built with this switched on, vexo devices and vexo dongles without it.
  if (state_changed_on_arrival_) hvx::router::broadcast(paths::state_changed, rendering_.device);
  if (auto record = make_accessory_record()) provider_->on_accessory_arrival(*record);
}

// Hands out a copy, so the caller may keep it after the packager's lock is released.
std::optional<hvx::protocol::devices::Device> single_item_box::describe() const {
  if (!announced_) return std::nullopt;
  return rendering_.device;
}

// Does not look at announced_, so a box waiting for its arrival still gives a record. It returns
// nothing when there is no provider or the rendering has no accessory.
std::optional<accessory_record> single_item_box::make_accessory_record() const {
  if (provider_ == nullptr || !rendering_.accessory) return std::nullopt;
  accessory_record record;
  record.accessory = *rendering_.accessory;
  record.device_id = id_;
  // Follows the device state, so an announced device re-rendered during an update is reported as
  // not connected until a later rendering says READY.
  record.connected = rendering_.device.state() == hvx::protocol::devices::Device::READY;
  record.is_market_b2b = rendering_.device.is_market_b2b();
  record.is_drosk_child = rendering_.device.is_drosk_child();
  return record;
}

camera_box::camera_box(std::string id, const camera_item_entry& entry,
                       hvx::devices::provisioning_status_provider_interface& provider)
    : single_item_box(std::move(id), &provider, true) {
  // this->id() is needed because the parameter id was moved into the base and hides the accessor
  // of the same name.
  set_initial(render_camera(this->id(), entry, false));
}
// Passing announced() keeps a visible camera's ready fields set across the update; false would
// make clients see it go away.
void camera_box::update(const camera_item_entry& entry) { replace(render_camera(id(), entry, announced())); }

vexo_box::vexo_box(std::string id, const vexo_item_entry& entry,
                   hvx::devices::provisioning_status_provider_interface& provider)
    : single_item_box(std::move(id), &provider, false) {
  set_initial(render_vexo(this->id(), entry, false));
}
void vexo_box::update(const vexo_item_entry& entry) { replace(render_vexo(id(), entry, announced())); }

// The null provider makes every accessory step in the base class a no-op, which fits a rendering
// that carries no accessory.
vexo_dongle_box::vexo_dongle_box(std::string id, const vexo_dongle_item_entry& entry)
    : single_item_box(std::move(id), nullptr, false) {
  set_initial(render_vexo_dongle(this->id(), entry, false));
}
void vexo_dongle_box::update(const vexo_dongle_item_entry& entry) {
  replace(render_vexo_dongle(id(), entry, announced()));
}

// A dock also has no provider, but its arrival is followed by a state_changed broadcast, which a
// vexo dongle does not send.
drosk_box::drosk_box(std::string id, const drosk_item_entry& entry) : single_item_box(std::move(id), nullptr, true) {
  set_initial(render_drosk(this->id(), entry, false));
}
void drosk_box::update(const drosk_item_entry& entry) { replace(render_drosk(id(), entry, announced())); }

}  // namespace hvx::packager
