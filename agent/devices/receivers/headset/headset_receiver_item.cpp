// The headset receiver items.
#include "agent/devices/receivers/headset/headset_receiver_item.h"

#include "agent/devices/receivers/dongle_messages_helpers.h"
#include "agent/devices/framework/core/usb_auxiliary_chip.h"
#include "agent/devices/receivers/dongle_bootloader.h"
#include "agent/devices/vortel/linked_devices.h"
#include "agent/updates/device_id.h"
#include "common/util/log.h"

namespace hvx::devices {
namespace {

using hvx::protocol::Result;

constexpr int vendor_page = 0xFFA0, vendor_usage = 0x0001;
constexpr int second_page = 0xFF53, second_usage = 0x0404;



}  // namespace

headset_receiver_item::headset_receiver_item(form kind, const std::string& id, const receiver_services& services,
                                             dongle_thread& thread)
    : protobuf_responder(id, services.linker), form_(kind), id_(id), fifo_(thread), services_(services) {}

headset_receiver_item::~headset_receiver_item() {
  if (services_.setup != nullptr) services_.setup->end_task(id_, false, {}, false);
  retry_.reset();
  pid_switch_timer_.reset();
  fifo_.drop_tasks(this);
  quiet_removal();
  fw_controller_.reset();
}

bool headset_receiver_item::load_nameplate(int vendor_id, int product_id) {
  dongle_nameplate row;
  if (!services_.catalog.find_nameplate(vendor_id, product_id, row)) row = dongle_nameplate{};
  if (!is_device_enabled(row.codename)) {
    hvx::util::log_info(halvo() ? "skipping halvo dongle device [%s]\n" : "skipping device [%s]\n", id_.c_str());
    return false;
  }
  nameplate_ = row;
  return true;
}

void headset_receiver_item::operator()(const dongle_arrival_message& message) {
  const int page = usage_page_of(message), usage = usage_of(message);
  hvx::util::log_info(halvo() ? "halvo dongle arrival [%s]: usage %d, usage page %d\n"
                              : "dongle arrival [%s]: usage %d, usage page %d\n",
                      id_.c_str(), usage, page);
  if (vendor_interface_ && second_interface_) {
    hvx::util::log_error(halvo() ? "Halvo dongle [%s] is already initialized. Unexpected arrival message.\n"
                                 : "Dongle [%s] is already initialized. Unexpected arrival message.\n",
                         id_.c_str());
    return;
  }
  if (page == vendor_page && usage == vendor_usage) {
    if (vendor_interface_) {
      hvx::util::log_error(halvo() ? "Halvo dongle [%s] has already parent device info. Unexpected arrival message.\n"
                                   : "Dongle [%s] has already parent device info. Unexpected arrival message.\n",
                           id_.c_str());
      return;
    }
    vendor_interface_ = std::make_unique<dongle_arrival_message>(message);
  } else if (page == second_page && usage == second_usage) {
    if (second_interface_) {
      hvx::util::log_error(halvo() ? "Halvo dongle [%s] has already child device info. Unexpected arrival message.\n"
                                   : "Dongle [%s] has already child device info. Unexpected arrival message.\n",
                           id_.c_str());
      return;
    }
    second_interface_ = std::make_unique<dongle_arrival_message>(message);
  } else {
    hvx::util::log_error(halvo() ? "Halvo dongle [%s] received arrival message with unexpected usage %d and usage page %d.\n"
                                 : "Dongle [%s] received arrival message with unexpected usage %d and usage page %d.\n",
                         id_.c_str(), usage, page);
    return;
  }
  if (!vendor_interface_ || !second_interface_) return;
  if (!load_nameplate(vid_of(*vendor_interface_), pid_of(*vendor_interface_))) return;
  device_id_ = make_device_id(vid_of(*vendor_interface_), pid_of(*vendor_interface_), serial_of(*vendor_interface_));
  if (!halvo() && pid_switch_timer_) {
    // The receiver came back under its other product id.
    pid_switch_timer_.reset();
    fifo_.expect_reappearance(false);
    if (fw_controller_) fw_controller_->set_device_address(device_id_);
  }
  const auto& source = halvo() ? *vendor_interface_ : message;
  topology_ = source.topology;
  location_ = source.location;
  retry_ = std::make_unique<action_repeater>(fifo_, services_.timings.open_period, services_.timings.open_attempts,
                                             [this](int) { return start_attempt(); }, nullptr, nullptr);
}

bool headset_receiver_item::start_attempt() {
  auto transport = vendor_interface_ ? vendor_interface_->transport : nullptr;
  if (!transport || !transport->init()) {
    hvx::util::log_error(halvo() ? "failed to init halvo dongle transport channel [%s]\n"
                                 : "failed to init dongle transport channel [%s]\n",
                         id_.c_str());
    return false;
  }
  audio_dongle_params params;
  params.transport = transport;
  params.on_status_changed = [this] { on_state_changed(); };
  params.on_linked_device_arrival = [this](const std::string& address, std::shared_ptr<hardware_device::IHardwareDevice>) {
    on_linked_device_arrival(address);
  };
  params.on_linked_device_removal = [this](const std::string& address) { on_linked_device_removal(address); };
  if (!halvo()) {
    params.on_pid_switch_expected = [this] { expect_pid_switch(); };
    params.on_pdl_empty_changed = [this](bool empty) { on_pdl_empty_changed(empty); };
  }
  dongle_.reset();
  if (halvo()) {
    dongle_ = std::make_unique<halvo_dongle>(std::move(params), fifo_, services_.timings.request_period,
                                             services_.timings.status_reread);
  } else {
    dongle_ = std::make_unique<plenko_dongle>(std::move(params), services_.catalog, fifo_,
                                              services_.timings.request_period);
  }
  if (dongle_->init()) return true;
  dongle_.reset();
  hvx::util::log_error(halvo() ? "failed to create halvo dongle device [%s]\n" : "failed to create dongle device [%s]\n",
                       id_.c_str());
  return false;
}

void headset_receiver_item::on_state_changed() {
  hvx::util::log_info(halvo() ? "halvo dongle state [%s]: hardware ready [%d], boxed [%d]\n"
                              : "dongle state [%s]: hardware ready [%d], boxed [%d]\n",
                      id_.c_str(), hardware_ready_ ? 1 : 0, boxed_ ? 1 : 0);
  if (hardware_ready_) {
    if (boxed_) update_box();
    return;
  }
  register_routes();
  if (boxed_) {
    update_box();
  } else {
    services_.packager.add_dongle_item(id_, item_entry());
    boxed_kind_ = nameplate_.kind;
    if (nameplate_.is_enabled()) {
      services_.packager.announce_arrival(id_, nameplate_.kind);
    } else {
      hvx::util::log_warn("Hidden device [%s] arrival not announced\n", id_.c_str());
    }
    boxed_ = true;
  }
  if (nameplate_.update_mode != 0) create_fw_controller();
  hardware_ready_ = true;
}

void headset_receiver_item::register_routes() {
  auto set_route = [this](const char* path, const char* line, const char* failure,
                          std::function<bool(audio_dongle&)> action) {
    add_set(device_route(path, id_),
            [this, line, failure, action](std::shared_ptr<hvx::router::request> r) {
              if (line != nullptr) hvx::util::log_info(line, id_.c_str());
              if (dongle_ && action(*dongle_)) return r->complete_success();
              return r->complete(Result::FAULTED, failure);
            },
            nullptr);
  };
  set_route("/devices/%s/dongle/enter_pairing", nullptr,
            halvo() ? "Cannot enter pairing mode with halvo dongle" : "Cannot enter pairing mode",
            [](audio_dongle& d) { return d.enterPairingMode(); });
  set_route("/devices/%s/dongle/enter_page_scan", nullptr,
            halvo() ? "Cannot enter page scan with halvo dongle." : "Cannot enter page scan",
            [](audio_dongle& d) { return d.enterPageScan(); });
  set_route("/devices/%s/dongle/unpair", "clearing PDL [%s]\n",
            halvo() ? "Cannot clear PDL of halvo dongle." : "Cannot clear PDL",
            [](audio_dongle& d) { return d.clearPdl(std::string()); });
  if (!halvo())
    set_route("/devices/%s/dongle/disconnect", "forcing headset disconnection [%s]\n", "Cannot disconnect",
              [](audio_dongle& d) { return d.disconnectHeadset(); });
}

hvx::packager::dongle_item_entry headset_receiver_item::item_entry() const {
  hvx::packager::dongle_item_entry entry;
  entry.parent_id = topology_.hub_id();
  entry.parent_kind = topology_.hub_kind();
  if (fw_controller_) fw_controller_->get_update_flags(entry.update_available, entry.update_critical, entry.update_in_progress);
  entry.managed = true;
  entry.nameplate = nameplate_;
  if (!halvo() && !pdl_empty_) entry.nameplate.min_firmware_version.clear();
  entry.capability_flags = receiver_capability_flags_of(nameplate_);
  entry.device = dongle_.get();
  return entry;
}

void headset_receiver_item::update_box() { services_.packager.update_dongle_item(id_, item_entry()); }

void headset_receiver_item::create_fw_controller() {
  if (!services_.make_fw_controller || !dongle_) return;
  fw_controller::component_configuration configuration;
  configuration.device_id = id_;
  configuration.serial_number = dongle_->serialNumber();
  configuration.version = dongle_->componentsVersion().main_to_string();
  configuration.display_name = nameplate_.codename;
  configuration.product_kind = nameplate_.kind;
  configuration.update_mode = static_cast<std::int32_t>(nameplate_.update_mode);
  configuration.policy_mode = nameplate_.is_market_b2b() ? 1 : 0;
  configuration.product = nameplate_.firmware_name;
  configuration.policy_key = nameplate_.model_name;
  configuration.key = {nameplate_.kind, id_, dongle_->serialNumber()};
  for (const auto& component : nameplate_.firmware_components)
    configuration.components.push_back(make_component_entry(component, device_id_, configuration.version));
  fw_controller_.reset();
  fw_controller_ = services_.make_fw_controller({*this, configuration,
                                                 [this] {
                                                   if (boxed_ && dongle_) update_box();
                                                 },
                                                 services_.provider, fifo_, services_.setup, nullptr});
  if (fw_controller_ && !halvo() && nameplate_.kind == kinds::headset_receiver && pdl_empty_)
    fw_controller_->request_manifest(false, true, false);
}

void headset_receiver_item::on_pdl_empty_changed(bool empty) {
  if (empty == pdl_empty_) return;
  hvx::util::log_info("PDL empty: [%s]\n", empty ? "yes" : "no");
  pdl_empty_ = empty;
  if (nameplate_.min_firmware_version.empty()) return;
  if (empty && fw_controller_) fw_controller_->request_manifest(false, true, false);
  if (boxed_) update_box();
}

void headset_receiver_item::on_linked_device_arrival(const std::string& address) {
  audio_dongle_observer::linked_device_info info;
  info.id = address;
  info.catalog_flag = nameplate_.headset_flag;
  info.transport = second_interface_ ? second_interface_->transport : nullptr;
  info.hub = id_;
  info.location = location_;
  info.controller_flag = nameplate_.update_mode != 0 ? 1 : 0;
  info.packet_tag = nameplate_.headset_id;
  if (!halvo()) {
    info.values[0] = dongle_ ? dongle_->firmwareGeneration() : 0;
    info.values[1] = nameplate_.kind;
    info.texts[0] = nameplate_.codename;
    info.texts[1] = second_interface_ ? serial_of(*second_interface_) : std::string();
  }
  services_.audio_observer.linked_audio_device_arrival(info);
  linked_address_ = address;
}

void headset_receiver_item::on_linked_device_removal(const std::string& address) {
  services_.audio_observer.linked_audio_device_removal(address);
  linked_address_.clear();
}

void headset_receiver_item::expect_pid_switch() {
  fifo_.expect_reappearance(true);
  hvx::util::log_info("pid switch: starting timer [%s]\n", id_.c_str());
  pid_switch_timer_ = services_.make_timer(services_.timings.pid_switch_wait, [this] {
    fifo_.post_task([this] { on_pid_switch_timeout(); }, this);
  });
}

void headset_receiver_item::on_pid_switch_timeout() {
  if (!pid_switch_timer_) {
    hvx::util::log_info("pid switch: ignoring timeout after device arrival [%s]\n", id_.c_str());
    return;
  }
  pid_switch_timer_.reset();
  fifo_.expect_reappearance(false);
  if (dongle_) {
    hvx::util::log_warn("pid switch timeout: device did not disappear [%s]\n", id_.c_str());
    return;
  }
  hvx::util::log_warn("pid switch timeout: device did not reappear [%s]\n", id_.c_str());
  full_removal(true);
}

void headset_receiver_item::quiet_removal() {
  remove_all();
  dongle_.reset();
  hardware_ready_ = false;
  if (!linked_address_.empty()) {
    services_.audio_observer.linked_audio_device_removal(linked_address_);
    linked_address_.clear();
  }
}

void headset_receiver_item::full_removal(bool unbox) {
  if (halvo()) retry_.reset();
  quiet_removal();
  fw_controller_.reset();
  if (unbox && boxed_) {
    services_.packager.remove_item(id_, boxed_kind_);
    boxed_ = false;
  }
  if (!halvo()) {
    pdl_empty_ = false;
    topology_ = device_topology();
    location_.clear();
    device_id_.clear();
  }
}

void headset_receiver_item::operator()(const dongle_removal_message& message) {
  const bool both = vendor_interface_ && second_interface_;
  bool handled = false;
  if (halvo()) {
    hvx::util::log_info("halvo dongle removal [%s]: present [%d], boxed [%d]\n", id_.c_str(), dongle_ ? 1 : 0,
                        boxed_ ? 1 : 0);
    if (message.usage_page == 0xFF00 && message.usage == 0x0001) {
      full_removal(true);
      handled = true;
    } else if (both) {
      full_removal(true);
    }
  } else if (both) {
    retry_.reset();
    if (pid_switch_timer_) {
      hvx::util::log_info("removing dongle without announcement [%s]\n", id_.c_str());
      quiet_removal();
    } else {
      hvx::util::log_info("dongle/DFU removal [%s]: device present [%d], boxed [%d]\n", id_.c_str(), dongle_ ? 1 : 0,
                          boxed_ ? 1 : 0);
      full_removal(true);
    }
  }
  bool matched = false;
  if (vendor_interface_ && usage_page_of(*vendor_interface_) == message.usage_page &&
      usage_of(*vendor_interface_) == message.usage) {
    vendor_interface_.reset();
    matched = true;
  } else if (second_interface_ && usage_page_of(*second_interface_) == message.usage_page &&
             usage_of(*second_interface_) == message.usage) {
    second_interface_.reset();
    matched = true;
  }
  if (matched || handled) return;
  if (!halvo() && dongle_ && !vendor_interface_ && !second_interface_) {
    // The bootloader went away outside an update: the product goes with it, under the kind it
    // was boxed with.
    hvx::util::log_info("dongle/DFU removal [%s]: device present [%d], boxed [%d]\n", id_.c_str(), 1, boxed_ ? 1 : 0);
    full_removal(true);
    return;
  }
  hvx::util::log_error(halvo() ? "halvo dongle removal [%s]: unexpected usage [%d], usage page [%d]\n"
                               : "Dongle removal [%s]: unexpected usage [%d], usage page [%d]\n",
                       id_.c_str(), message.usage, message.usage_page);
}

void headset_receiver_item::operator()(const dfu_arrival_message& message) {
  hvx::util::log_info(halvo() ? "halvo dongle DFU arrival [%s]\n" : "dongle DFU arrival [%s]\n", id_.c_str());
  if (!load_nameplate(message.vendor_id, message.product_id)) return;
  if (halvo()) device_id_ = make_device_id(message.vendor_id, message.product_id, message.serial_number);
  dongle_ = std::make_unique<audio_dongle_bootloader>(message);
  topology_ = message.topology;
  on_state_changed();
}

void headset_receiver_item::operator()(const request_message& message) { message.handler(message.request); }

void headset_receiver_item::operator()(const primary_hub_message& message) {
  if (topology_.update_hub(message.hub_id, message.hub_kind) && dongle_ && hardware_ready_ && boxed_) update_box();
}

void headset_receiver_item::operator()(const task_message& message) { message.task(); }

void headset_receiver_item::operator()(const enter_fwu_message& message) {
  hvx::util::log_info(halvo() ? "halvo_dongle_item enter FWU mode [%s]\n" : "dual_pid_dongle_device enter FWU mode [%s]\n",
                      id_.c_str());
  enter_fwu_message copy = message;
  copy.on_done = [thread = &fifo_](bool result) { thread->exit_fwu(result, true); };
  retry_.reset();
  full_removal(false);
  vendor_interface_.reset();
  second_interface_.reset();
  if (services_.setup != nullptr) services_.setup->prepare_for_fwu(copy, {});
}

void headset_receiver_item::operator()(const exit_fwu_message& message) {
  hvx::util::log_info(halvo() ? "halvo_dongle_item exit FWU mode [%s]\n" : "dual_pid_dongle_device exit FWU mode [%s]\n",
                      id_.c_str());
  if (services_.setup != nullptr) services_.setup->end_task(id_, message.result, {}, false);
  if (boxed_) {
    services_.packager.remove_item(id_, boxed_kind_);
    boxed_ = false;
  }
}

}  // namespace hvx::devices
