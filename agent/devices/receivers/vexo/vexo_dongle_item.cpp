// The Vexo receiver item.
#include "agent/devices/receivers/vexo/vexo_dongle_item.h"

#include "agent/devices/receivers/dongle_messages_helpers.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/devices/receivers/dongle_bootloader.h"
#include "agent/devices/vexo/device/vexo_linked_device.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {
namespace {

namespace pd = hvx::protocol::devices;
using hvx::protocol::Result;

constexpr int vendor_page = 0xFF00;



}  // namespace

vexo_dongle_item::vexo_dongle_item(const std::string& id, const receiver_services& services, dongle_thread& thread,
                                   bool dock_receiver)
    : protobuf_responder(id, services.linker),
      dock_receiver_(dock_receiver),
      id_(id),
      thread_(thread),
      services_(services) {}

vexo_dongle_item::~vexo_dongle_item() {
  if (services_.setup != nullptr) services_.setup->end_task(id_, false, {}, false);
  release_receiver(false);
}

bool vexo_dongle_item::load_nameplate(int vendor_id, int product_id) {
  dongle_nameplate row;
  if (!services_.catalog.find_nameplate(vendor_id, product_id, row)) {
    hvx::util::log_warn("VEXO dongle device is unknown [%s]\n", id_.c_str());
    return false;
  }
  if (!is_device_enabled(row.codename)) {
    hvx::util::log_info("VEXO dongle device is skipped [%s]\n", id_.c_str());
    return false;
  }
  nameplate_ = row;
  return true;
}

void vexo_dongle_item::operator()(const dongle_arrival_message& message) {
  const int page = usage_page_of(message), usage = usage_of(message);
  hvx::util::log_info("VEXO dongle arrival [%s]: usage %d, usage page %d\n", id_.c_str(), usage, page);
  if (parent_interface_ && child_interface_) {
    hvx::util::log_error("VEXO dongle [%s] is already initialized. Unexpected arrival message.\n", id_.c_str());
    return;
  }
  if (page == vendor_page && usage == 1) {
    if (parent_interface_) {
      hvx::util::log_error("VEXO dongle [%s] has already parent device info. Unexpected arrival message.\n", id_.c_str());
      return;
    }
    parent_interface_ = std::make_unique<dongle_arrival_message>(message);
  } else if (page == vendor_page && usage == 2) {
    if (child_interface_) {
      hvx::util::log_error("VEXO dongle [%s] has already child device info. Unexpected arrival message.\n", id_.c_str());
      return;
    }
    child_interface_ = std::make_unique<dongle_arrival_message>(message);
  } else {
    hvx::util::log_error("VEXO dongle [%s] received arrival message with unexpected usage %d and usage page %d.\n",
                         id_.c_str(), usage, page);
    return;
  }
  if (!parent_interface_ || !child_interface_) return;
  const auto& parent = *parent_interface_;
  const int vid = parent.transport ? parent.transport->vid() : parent.hid.vendor_id;
  const int pid = parent.transport ? parent.transport->pid() : parent.hid.product_id;
  if (!load_nameplate(vid, pid)) return;
  release_receiver(true);
  topology_ = parent.topology;
  usb_parents_ = parent.parents;
  retry_ = std::make_unique<action_repeater>(
      thread_, services_.timings.open_period, services_.timings.open_attempts,
      [this](int) { return init_vexo_device(); }, [this, vid, pid] { complete_arrival(vid, pid); }, nullptr);
}

bool vexo_dongle_item::init_vexo_device() {
  auto parent = parent_interface_ ? parent_interface_->transport : nullptr;
  auto child = child_interface_ ? child_interface_->transport : nullptr;
  if (!parent || !child || !parent->init() || !child->init()) {
    hvx::util::log_error("VEXO dongle device failed to init transport channel [%s]\n", id_.c_str());
    return false;
  }
  vexo_dongle_config config;
  config.parent = parent;
  config.child = child;
  config.on_receiver_changed = [this] { refresh_box(); };
  config.on_device_arrival = [this](const std::string& id, std::shared_ptr<hardware_device::IHardwareDevice> t) {
    on_device_arrival(id, std::move(t));
  };
  config.on_device_removal = [this](const std::string& id) { on_device_removal(id); };
  pairing_callbacks callbacks;
  callbacks.on_discovering_notification = [this](std::uint8_t type, const std::string& name, const std::string& address,
                                                 std::uint16_t pid, std::uint8_t emid) {
    on_discovering_notification(type, name, address, pid, emid);
  };
  callbacks.on_passkey_notification = [this](const std::string& address, const PasskeySession& session) {
    on_passkey_notification(address, session);
  };
  callbacks.is_known_device = [this](std::uint16_t pid, std::uint8_t emid) { return is_known_device(pid, emid); };
  vexo_dongle_timings timings;
  timings.reply_wait = services_.timings.reply_wait;
  timings.validate_pause = services_.timings.validate_pause;
  timings.enumeration_period = services_.timings.enumeration_period;
  receiver_.reset();
  auto made = std::make_unique<vexo_dongle>(std::move(config), std::move(callbacks), services_.catalog, thread_,
                                            nameplate_.pairing_slot_count, timings);
  const hvx::util::thread_refusal_count refusals;
  if (!made->init()) {
    made->deinit();
    made.reset();
    // An opening that a removal or the stop ended is no failure of the receiver, nor one that
    // found no thread (its repeater says so).
    if (!thread_.interrupted() && !refusals.met())
      hvx::util::log_error("VEXO dongle device failed to create [%s]\n", id_.c_str());
    return false;
  }
  receiver_ = std::move(made);
  return true;
}

void vexo_dongle_item::complete_arrival(int vendor_id, int product_id) {
  if (!receiver_) {
    hvx::util::log_error("VEXO dongle device is empty [%s]\n", id_.c_str());
    return;
  }
  dongle_nameplate row;
  if (!services_.catalog.find_nameplate(vendor_id, product_id, receiver_->extended_model_id(), row)) {
    hvx::util::log_warn("VEXO dongle device is unknown [%s]\n", id_.c_str());
    return;
  }
  if (!is_device_enabled(row.codename)) {
    hvx::util::log_info("VEXO dongle device is skipped [%s]\n", id_.c_str());
    return;
  }
  nameplate_ = row;
  if (!announced_) {
    services_.packager.add_vexo_dongle_item(id_, item_entry());
    announced_ = true;
  }
  register_routes();
  if (nameplate_.update_mode != 0) create_fw_controller();
  if (announced_) {
    if (nameplate_.is_enabled()) {
      services_.packager.announce_arrival(id_, nameplate_.kind);
    } else {
      hvx::util::log_warn("Hidden device [%s] arrival not announced\n", id_.c_str());
    }
  }
}

void vexo_dongle_item::register_routes() {
  using handler = std::function<bool(multipoint_dongle&)>;
  auto set_route = [this](const char* path, const char* failure, handler action) {
    add_set(device_route(path, id_),
            [this, failure, action](std::shared_ptr<hvx::router::request> r) {
              if (receiver_ && action(*receiver_)) return r->complete_success();
              return r->complete(Result::FAULTED, failure);
            },
            nullptr);
  };
  auto target_route = [this](const char* path, const char* failure, std::function<bool(multipoint_dongle&, const std::string&)> action) {
    add_set(device_route(path, id_),
            [this, failure, action](std::shared_ptr<hvx::router::request> r) {
              pd::DonglePairingTarget target;
              if (!r->get_payload(target))
                return r->complete(Result::INVALID_ARG, "wrong format of DonglePairingTarget request");
              if (receiver_ && action(*receiver_, target.target())) return r->complete_success();
              return r->complete(Result::FAULTED, failure);
            },
            std::make_shared<pd::DonglePairingTarget>());
  };
  set_route("/devices/%s/dongle/enter_pairing", "Cannot enter discovering mode with vexo dongle",
            [](multipoint_dongle& d) { return d.start_discovery(); });
  set_route("/devices/%s/dongle/enter_page_scan", "Cannot cancel discovering mode with vexo dongle.",
            [](multipoint_dongle& d) { return d.cancel_discovery(); });
  target_route("/devices/%s/dongle/unpair", "Cannot unpair device with vexo dongle.",
               [](multipoint_dongle& d, const std::string& t) { return d.unpair(t); });
  target_route("/devices/%s/dongle/enter_pairing_passkey", "Cannot pair device with vexo dongle.",
               [](multipoint_dongle& d, const std::string& t) { return d.pair(t); });
  set_route("/devices/%s/dongle/cancel_pairing_passkey", "Cannot cancel pairing device with vexo dongle.",
            [](multipoint_dongle& d) { return d.cancel_pairing(); });
  set_route("/devices/%s/factory_reset", "Cannot perform factory reset for vexo dongle",
            [](multipoint_dongle& d) { return d.factory_reset(); });
  add_get(device_route("/devices/%s/dongle/pairing_slots", id_),
          [this](std::shared_ptr<hvx::router::request> r) {
            std::uint8_t count = 0;
            std::vector<pairing_slot_info> slots;
            if (!receiver_ || !receiver_->pairing_slots(count, slots))
              return r->complete(Result::FAULTED, "Cannot report pairing slots info for vexo dongle.");
            pd::DonglePairingCapacity capacity;
            capacity.set_pairing_slots_max(count);
            for (const auto& slot : slots) {
              auto* info = capacity.add_pairing_slots();
              info->set_name(slot.name);
              info->set_address(slot.address);
              info->set_model_id(slot.model_id);
              info->set_extended_model_id(slot.extended_model_id);
              info->set_type(static_cast<pd::DonglePairingInfo::DeviceType>(slot.device_type));
            }
            return r->complete_success(capacity);
          },
          nullptr);
  add_broadcast(device_route("/devices/%s/dongle/discovering_notification", id_));
  add_broadcast(device_route("/devices/%s/dongle/passkey_notification", id_));
}

void vexo_dongle_item::create_fw_controller() {
  components_.clear();
  std::uint16_t twin_vendor = 0, twin_product = 0;
  product_kind twin_kind = 0;
  const bool has_twin =
      services_.catalog.find_twin(nameplate_.vendor_id, nameplate_.product_id, twin_vendor, twin_product, twin_kind);
  const auto versions = receiver_->componentsVersion();
  for (const auto& component : nameplate_.firmware_components) {
    const std::string version = component.key == "brindleSoftFirmware"
                                    ? versions.get(hardware_device::Component::RECEIVER).to_string()
                                    : versions.main_to_string();
    auto entry = make_component_entry(component, receiver_->path(), version);
    if (has_twin) {
      entry.usb_ids = {twin_vendor, twin_product};
      entry.hold_arrival = true;
    }
    components_.push_back(std::move(entry));
  }
  if (dock_receiver_) {
    usb_auxiliary_chip chip;
    chip.info.path = receiver_->path();
    chip.info.vendor_id = receiver_->vid();
    chip.info.product_id = receiver_->pid();
    chip.info.serial_number = receiver_->serialNumber();
    chip.info.native_id = receiver_->native_id();
    chip.info.parents = usb_parents_;
    chip.components = components_;
    chip.name = id_;
    services_.auxiliary_observer.dongle_as_auxiliary_device_arrival(chip);
    return;
  }
  if (!services_.make_fw_controller) return;
  fw_controller::component_configuration configuration;
  configuration.device_id = id_;
  configuration.serial_number = receiver_->serialNumber();
  configuration.version = versions.main_to_string();
  configuration.display_name = nameplate_.codename;
  configuration.product_kind = nameplate_.kind;
  configuration.update_mode = static_cast<std::int32_t>(nameplate_.update_mode);
  configuration.policy_mode = nameplate_.is_market_b2b() ? 1 : 0;
  configuration.product = nameplate_.firmware_name;
  configuration.policy_key = nameplate_.model_name;
  configuration.components = components_;
  configuration.key = {nameplate_.kind, id_, receiver_->serialNumber()};
  fw_controller_.reset();
  fw_controller_ = services_.make_fw_controller(
      {*this, configuration,
       [this] {
         if (receiver_ && announced_) refresh_box();
       },
       services_.provider, thread_, services_.setup, nullptr});
}

void vexo_dongle_item::release_receiver(bool remove_from_box) {
  retry_.reset();
  if (remove_from_box && announced_) {
    services_.packager.remove_item(id_, nameplate_.kind);
    announced_ = false;
  }
  remove_all();
  // The paired devices' removals first: the tunnel's stop waits for a paired device's write
  // under way, which a device still opening gives up once its removal has reached its worker;
  // told after the stop, that removal came only once the write had waited out its answer.
  auto paired = std::move(paired_ids_);
  paired_ids_.clear();
  for (const auto& id : paired) services_.vexo_observer.linked_vexo_device_removal(id);
  if (receiver_) {
    if (dock_receiver_) services_.auxiliary_observer.dongle_as_auxiliary_device_removal(receiver_->native_id());
    receiver_->deinit();
    receiver_.reset();
  }
  fw_controller_.reset();
  thread_.drop_tasks(this);
}

hvx::packager::vexo_dongle_item_entry vexo_dongle_item::item_entry() const {
  hvx::packager::vexo_dongle_item_entry entry;
  entry.parent_id = topology_.hub_id();
  entry.parent_kind = topology_.hub_kind();
  if (fw_controller_) fw_controller_->get_update_flags(entry.update_available, entry.update_critical, entry.update_in_progress);
  entry.managed = true;
  entry.nameplate = nameplate_;
  entry.capability_flags = receiver_capability_flags_of(nameplate_);
  entry.receiver = receiver_.get();
  return entry;
}

void vexo_dongle_item::refresh_box() {
  if (announced_) services_.packager.update_vexo_dongle_item(id_, item_entry());
}

void vexo_dongle_item::on_device_arrival(const std::string& id, std::shared_ptr<hardware_device::IHardwareDevice> transport) {
  vexo_dongle_observer::linked_device_info info;
  info.path = id;
  info.zintra = receiver_ ? receiver_->receiver_type() : 0;
  info.transport = std::move(transport);
  info.parents = usb_parents_;
  info.components = components_;
  info.parent_id = topology_.behind_dock() ? topology_.hub_id() : id_;
  services_.vexo_observer.linked_vexo_device_arrival(info);
  paired_ids_.insert(id);
}

void vexo_dongle_item::on_device_removal(const std::string& id) {
  services_.vexo_observer.linked_vexo_device_removal(id);
  paired_ids_.erase(id);
}

void vexo_dongle_item::on_discovering_notification(std::uint8_t type, const std::string& name,
                                                   const std::string& address, std::uint16_t product_id,
                                                   std::uint8_t extended_model_id) {
  receiver_device_entry entry;
  const bool known = services_.catalog.find_device_entry(receiver_vendor_id, product_id, extended_model_id, entry);
  pd::DonglePairingInfo info;
  info.set_type(static_cast<pd::DonglePairingInfo::DeviceType>(type));
  info.set_name(known ? entry.name : name);
  info.set_address(address);
  info.set_model_id(known ? entry.codename : std::string());
  info.set_extended_model_id(extended_model_id);
  hvx::router::broadcast(device_route("/devices/%s/dongle/discovering_notification", id_), info);
}

void vexo_dongle_item::on_passkey_notification(const std::string& address, const PasskeySession& session) {
  pd::DonglePasskeyAction action;
  action.set_address(address);
  action.set_step(session.step);
  action.set_authentication(session.authentication >= 1 && session.authentication <= 3
                                ? static_cast<pd::DonglePasskeyAction::Authentication>(session.authentication)
                                : pd::DonglePasskeyAction::UNKNOWN);
  for (std::uint8_t key : session.keys) action.add_keys(std::string(1, static_cast<char>(key)));
  for (std::uint8_t button : session.buttons)
    action.add_buttons(button >= 1 && button <= 3 ? static_cast<pd::DonglePasskeyAction::ButtonAction>(button)
                                                  : pd::DonglePasskeyAction::BUTTON_UNKNOWN);
  hvx::router::broadcast(device_route("/devices/%s/dongle/passkey_notification", id_), action);
}

bool vexo_dongle_item::is_known_device(std::uint16_t product_id, std::uint8_t extended_model_id) const {
  receiver_device_entry entry;
  return services_.catalog.find_device_entry(receiver_vendor_id, product_id, extended_model_id, entry) && entry.flag != 0;
}

void vexo_dongle_item::operator()(const dongle_removal_message& message) {
  hvx::util::log_info("VEXO dongle device removal [%s]\n", id_.c_str());
  release_receiver(true);
  if (parent_interface_ && usage_page_of(*parent_interface_) == message.usage_page &&
      usage_of(*parent_interface_) == message.usage) {
    parent_interface_.reset();
  } else if (child_interface_ && usage_page_of(*child_interface_) == message.usage_page &&
             usage_of(*child_interface_) == message.usage) {
    child_interface_.reset();
  }
}

void vexo_dongle_item::operator()(const dfu_arrival_message& message) {
  hvx::util::log_info("VEXO dongle device arrival in DFU mode [%s]\n", id_.c_str());
  if (!load_nameplate(message.vendor_id, message.product_id)) return;
  release_receiver(true);
  topology_ = message.topology;
  usb_parents_ = message.parents;
  const device_detection::hid_info hid = message;
  const int vid = message.vendor_id, pid = message.product_id;
  retry_ = std::make_unique<action_repeater>(
      thread_, services_.timings.open_period, services_.timings.open_attempts,
      [this, hid](int) {
        auto placeholder = std::make_unique<multipoint_dongle_bootloader>(hid);
        if (!placeholder->init()) {
          placeholder->deinit();
          hvx::util::log_error("VEXO dongle device failed to create [%s]\n", id_.c_str());
          return false;
        }
        receiver_ = std::move(placeholder);
        return true;
      },
      [this, vid, pid] { complete_arrival(vid, pid); }, nullptr);
}

void vexo_dongle_item::operator()(const request_message& message) { message.handler(message.request); }

void vexo_dongle_item::operator()(const primary_hub_message& message) {
  if (topology_.update_hub(message.hub_id, message.hub_kind) && receiver_ && announced_) refresh_box();
}

void vexo_dongle_item::operator()(const task_message& message) { message.task(); }

void vexo_dongle_item::operator()(const enter_fwu_message& message) {
  hvx::util::log_info("vexo_device enter FWU mode [%s]\n", id_.c_str());
  release_receiver(false);
  parent_interface_.reset();
  child_interface_.reset();
  if (services_.setup == nullptr) return;
  if (dock_receiver_) {
    services_.setup->grant_permission(&thread_);
    return;
  }
  enter_fwu_message copy = message;
  copy.on_done = [thread = &thread_](bool result) { thread->exit_fwu(result, true); };
  services_.setup->prepare_for_fwu(copy, {});
}

void vexo_dongle_item::operator()(const exit_fwu_message& message) {
  hvx::util::log_info("vexo_device exit FWU mode [%s]\n", id_.c_str());
  if (!dock_receiver_ && services_.setup != nullptr) services_.setup->end_task(id_, message.result, {}, false);
  if (announced_) {
    services_.packager.remove_item(id_, nameplate_.kind);
    announced_ = false;
  }
}

}  // namespace hvx::devices
