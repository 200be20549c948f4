// The Vortel device: construction and teardown, arrivals with their transport and check
// retries, and the feature initialisation pass.
#include "agent/devices/vortel/vortelpp_device.h"

#include <cmath>
#include <optional>
#include <thread>

#include "agent/devices/vortel/vpp_bootloader.h"
#include "agent/devices/vortel/protocol/vpp_device.h"
#include "agent/updates/fw_update_setup.h"
#include "common/util/features.h"
#include "common/util/log.h"
#include "common/util/thread_start.h"

namespace hvx::devices {

namespace {

constexpr std::uint8_t usb_software_id = 0x0D;
constexpr std::uint8_t other_software_id = 0x0C;
constexpr int timed_out = static_cast<int>(vortelpp::CommandError::Timeout);

std::string arrival_text(std::uint16_t pid, const std::string& serial, const std::string& id) {
  char text[32];
  std::snprintf(text, sizeof text, "PID %04X SN ", pid);
  return text + serial + " ID " + id;
}

bool startup_delay_required() {
  const auto* flags = hvx::features::instance();
  return flags == nullptr || flags->get_bool("add_required_startup_delay", true);
}

}  // namespace

vortelpp_device::vortelpp_device(const std::string& id, const vortelpp_services& services, action_fifo& fifo)
    : protobuf_responder(id, services.linker),
      services_(services),
      presets_(services.presets),
      bridges_(services.bridges),
      fifo_(fifo),
      fw_setup_(services.fw_setup),
      packager_(services.packager),
      catalog_(services.catalog),
      provisioning_(services.provider) {}

vortelpp_device::~vortelpp_device() {
  if (fw_setup_ != nullptr) fw_setup_->end_task(id(), false, std::string(), false);
  delayed_arrival_.reset();
  arrival_repeater_.reset();
  if (device_) teardown(false);
}

void vortelpp_device::operator()(const request_message& m) { m.handler(m.request); }

void vortelpp_device::operator()(const task_message& m) { m.task(); }

std::string vortelpp_device::device_label() const {
  if (!device_) return nameplate_.display_name;
  return nameplate_.display_name + " " + device_->serialNumber();
}

device_key vortelpp_device::key() const {
  return {nameplate_.kind, nameplate_.codename, device_ ? device_->serialNumber() : std::string()};
}

std::string vortelpp_device::route_id() const {
  if (nameplate_.kind == kinds::secondary_earbud && device_) return device_->path();
  return box_id_;
}

std::string vortelpp_device::format_route(const char* path_template) const {
  std::string path = path_template;
  const auto at = path.find("%s");
  if (at != std::string::npos) path.replace(at, 2, route_id());
  return path;
}

void vortelpp_device::teardown(bool announce_removal) {
  if (announce_removal && boxed_) {
    packager_.remove_item(box_id_, nameplate_.kind);
    boxed_ = false;
  }
  version_query_.reset();
  fw_controller_.reset();
  read_versions_.clear();
  unregister_routes();
  detach_from_vpp_device();
  release_device();
  fifo_.drop_tasks(this);
}

void vortelpp_device::release_device() {
  audio_component_.reset();
  equalizer_component_.reset();
  if (device_) device_->stopCommandQueue();
  destroy_endpoints();
  release_features();
  if (device_) {
    device_->set_interruption(nullptr);
    device_->deinit();
    device_.reset();
  }
  user_defined_name_.clear();
  topology_ = device_topology();
  location_.clear();
  {
    std::lock_guard lock(bridge_mutex_);
    bridge_location_.clear();
    bridge_kind_ = 0;
  }
  attached_ = false;
  audio_ready_ = false;
  controller_wanted_ = false;
  dfu_info_.reset();
}

void vortelpp_device::destroy_endpoints() {
  using k = vortel_endpoint_kind;
  auto destroy = [&](k kind) { endpoints_[static_cast<std::size_t>(kind)].reset(); };
  for (k kind : {k::connection_history, k::audio_status}) {
    if (auto* e = endpoint(kind)) fifo_.drop_tasks(e);
    destroy(kind);
  }
  for (k kind : {k::headset_audio, k::buttons_customization, k::buttons_config, k::speakerphone, k::voice_prompt,
                 k::ear_detection, k::hearing_protection, k::eq, k::battery, k::wind_detection}) {
    destroy(kind);
  }
}

void vortelpp_device::release_features() { features_ = vpp_feature_slots{}; }

vortel_endpoint* vortelpp_device::endpoint(vortel_endpoint_kind kind) const {
  return endpoints_[static_cast<std::size_t>(kind)].get();
}

void vortelpp_device::drop_current_device() {
  delayed_arrival_.reset();
  arrival_repeater_.reset();
  started_.reset();
  if (device_) teardown(true);
}

void vortelpp_device::operator()(const vpp_arrival_message& m) {
  const auto text = arrival_text(m.product_id, m.transport ? m.transport->serial_number() : std::string(), id());
  if (m.delayed_start && startup_delay_required()) {
    hvx::util::log_info("unreliable device arrival [%s]\n", text.c_str());
    accept_unreliable_device(m);
    return;
  }
  hvx::util::log_info("vortel device arrival [%s]\n", text.c_str());
  accept_normal_device(m);
}

void vortelpp_device::accept_unreliable_device(const vpp_arrival_message& m) {
  delayed_arrival_.reset();
  delayed_arrival_ = hvx::util::start_async_job(
      [this, m] { fifo_.post_task([this, m] { accept_normal_device(m); }, this); }, services_.timing.delayed_start);
}

void vortelpp_device::accept_normal_device(const vpp_arrival_message& m) {
  drop_current_device();
  auto attempt = [this, m](int) {
    if (!m.transport || !m.transport->init()) return false;
    const auto software_id =
        m.transport->bus() == hardware_device::DeviceBus::USB ? usb_software_id : other_software_id;
    device_ = vortelpp::VppDeviceFactory::create(m.transport, software_id, m.packet_tag, m.wait_for_peripheral_info);
    // A removal or the stop that comes while the headset opens, or later while a request is
    // under way, ends that at its next packet or the write under way; the removal stays queued,
    // so it also holds for the steps after.
    if (device_) device_->set_interruption([&fifo = fifo_] { return fifo.interrupted(); });
    return start_device(*m.transport);
  };
  start_arrival(attempt,
                [this, m] {
                  init_device(m.vendor_id, m.product_id, false, m.catalog_flag, m.controller_flag, m.transport);
                },
                m.topology, m.location);
}

void vortelpp_device::start_arrival(std::function<bool(int)> attempt, std::function<void()> completion,
                                    const device_topology& topology, const std::string& location) {
  topology_ = topology;
  location_ = location;
  arrival_repeater_.reset();
  arrival_repeater_ = std::make_unique<action_repeater>(fifo_, services_.timing.transport_period,
                                                        services_.timing.transport_attempts, std::move(attempt),
                                                        std::move(completion), nullptr);
}

void vortelpp_device::operator()(const vpp_bridge_arrival_message& m) {
  const auto text = arrival_text(m.product_id, m.transport ? m.transport->serial_number() : std::string(), id());
  hvx::util::log_info("bridged device arrival [%s]\n", text.c_str());
  drop_current_device();
  auto attempt = [this, m](int) {
    const bool opened = m.transport && m.transport->init();
    if (opened) device_ = m.device;
    // A peripheral's packets go through its bridge, whose writes its own worker ends; its
    // retries and its waits for answers end at this one's removal or stop.
    if (opened && device_) device_->set_interruption([&fifo = fifo_] { return fifo.interrupted(); });
    return opened && start_device(*m.transport);
  };
  start_arrival(attempt, [this, m] { init_device(m.vendor_id, m.product_id, m.bridged, false, false, m.transport); },
                m.topology, m.location);
}

void vortelpp_device::operator()(const dfu_arrival_message& m) {
  const auto text = arrival_text(static_cast<std::uint16_t>(m.product_id), m.serial_number, id());
  hvx::util::log_info("DFU device arrival [%s]\n", text.c_str());
  drop_current_device();
  device_ = std::make_shared<vpp_bootloader>(m);
  topology_ = m.topology;
  init_device(static_cast<std::uint16_t>(m.vendor_id), static_cast<std::uint16_t>(m.product_id), false, false, false,
              nullptr);
}

void vortelpp_device::operator()(const removal_message&) {
  hvx::util::log_info("vortel device removal [%s]\n", id().c_str());
  drop_current_device();
  aux_chips_.clear();
}

bool vortelpp_device::start_device(const hardware_device::IHardwareDevice& transport) {
  started_.reset();
  if (!device_) return true;
  device_->setBridgeObserver(this);
  hardware_device::opening_refusals refusals(transport);
  started_ = device_->init();
  if (!refusals.met() || fifo_.interrupted()) return true;
  // A thread was refused meanwhile (its command queue, its event receiver, its transport's
  // reader, which an init that succeeded may lack too, so that no answer could ever come): not a
  // cause of the headset's. It is closed and opened again at the repeater's next try, which does
  // not count this one, once a thread can be had.
  started_.reset();
  close_device();
  return false;
}

void vortelpp_device::close_device() {
  device_->set_interruption(nullptr);
  device_->deinit();
  device_.reset();
}

void vortelpp_device::init_device(std::uint16_t vid, std::uint16_t pid, bool bridged, bool catalog_flag,
                                  bool controller_flag, std::shared_ptr<const hardware_device::IHardwareDevice> transport) {
  const auto started = std::exchange(started_, std::nullopt);
  if (!device_) return;
  if (!started) device_->setBridgeObserver(this);
  if (!(started ? *started : device_->init())) {
    close_device();
    hvx::util::log_error("failed to create VPP device [%s]\n", id().c_str());
    return;
  }
  const auto step = services_.timing.check_step;
  auto attempt = [this, step, transport](int n) {
    // The removal or the stop behind this attempt comes first.
    if (!device_ || fifo_.interrupted()) return false;
    const auto wait = step * n;
    std::optional<hardware_device::opening_refusals> refusals;
    if (transport) refusals.emplace(*transport);
    const int result = device_->validate(static_cast<int>(wait.count()));
    if (result == 0) return true;
    // The answers waited for a reader that found no thread (a bridge's own, for a peripheral):
    // not the device's failure, and tried again at once, uncounted.
    if (refusals && refusals->met()) return false;
    if (result != timed_out) std::this_thread::sleep_for(wait);
    return false;
  };
  auto accept = [this, vid, pid, bridged, catalog_flag, controller_flag] {
    accept_device(vid, pid, bridged, catalog_flag, controller_flag);
  };
  auto give_up = [this] {
    if (device_) close_device();
  };
  arrival_repeater_.reset();
  arrival_repeater_ = std::make_unique<action_repeater>(fifo_, std::chrono::milliseconds(0),
                                                        services_.timing.check_attempts, attempt, accept, give_up);
}

template <class T>
void vortelpp_device::init_feature(std::shared_ptr<T>& slot) {
  const bool debug = hvx::util::log_debug_enabled();
  if (debug) hvx::util::log_debug("Initializing VPP feature for %s\n", id().c_str());
  if (slot) {
    if (debug) hvx::util::log_debug("VPP feature %04x for %s had been initialized\n", T::feature_id, id().c_str());
    return;
  }
  slot = vortelpp::obtainFeature<T>(*device_, feature_init_timeout);
  if (slot) {
    if (debug) hvx::util::log_debug("VPP feature %04x for %s is initialized\n", T::feature_id, id().c_str());
  } else {
    hvx::util::log_info("VPP feature for %s is unavailable\n", id().c_str());
  }
}

// The companion chip's feature is looked up where the firmware controller is configured.
template void vortelpp_device::init_feature(std::shared_ptr<vortelpp::Feature0112iCompanionChipDFU>& slot);

void vortelpp_device::initFeatures() {
  const auto label = device_label();
  hvx::util::log_info("[Vortel device endpoint : initFeatures] Starting initializing features for %s\n", label.c_str());
  const auto& p = nameplate_;
  auto& f = features_;
  const int kind = p.kind;
  const bool secondary = kind == kinds::secondary_earbud;
  init_feature(f.device_info);
  if (p.battery_status) init_feature(f.battery);
  if (p.battery_saver) init_feature(f.battery_saver);
  if (p.device_rename) init_feature(f.device_name);
  if (p.voice_prompt_language &&
      (device_->bus() != hardware_device::DeviceBus::BRIDGE ||
       is_bridge_compatible_method(static_cast<int>(p.update_mode)) || p.prompt_languages.empty())) {
    init_feature(f.earcon);
  }
  if (p.sleep_timer || p.deep_sleep_timer) init_feature(f.auto_sleep);
  if (p.eq_kind >= 2 && p.eq_kind <= 5) init_feature(f.eq_set);
  if (p.in_ear_detection || p.auto_pause) init_feature(f.in_ear_detection);
  if (p.auto_answer) init_feature(f.auto_call_answer);
  if (p.auto_mute) init_feature(f.auto_mute_on_call);
  if (p.anti_startle) init_feature(f.anti_startle);
  if (p.noise_exposure) init_feature(f.noise_exposure);
  if (p.noise_reduction || p.noise_reduction_level) init_feature(f.noise_reduction);
  if (!secondary) {
    if (kind == kinds::vortel_dock) {
      init_feature(f.ambient_led);
      init_feature(f.usb_hub_control);
      init_feature(f.one_touch_join);
      init_feature(f.speakerphone);
    } else {
      init_feature(f.headset_audio);
      init_feature(f.headset_misc);
    }
    if (p.button_config) init_feature(f.button_config);
    if (kind == kinds::primary_earbud || kind == kinds::primary_earbud_alternate) init_feature(f.bt_connection);
    if (kind == kinds::primary_earbud_alternate || kind == kinds::vortel_dock) init_feature(f.bridge);
    if (kind == kinds::primary_earbud_alternate) init_feature(f.role_switching);
  }
  if (p.dongle_connection_priority) init_feature(f.dongle_priority);
  if (p.touch_sensor) init_feature(f.touch_sensor);
  if (p.personalized_eq) {
    init_feature(f.active_eq);
    init_feature(f.para_eq);
  }
  if (p.silent_fw_transfer) {
    init_feature(f.generic_dfu);
    std::uint8_t info = 0;
    if (f.generic_dfu && f.generic_dfu->getInfo(info)) dfu_info_ = info;
  }
  if (p.mic_eq || p.immersive_call) init_feature(f.advanced_para_eq);
  if (p.wind_detection) init_feature(f.bool_state);
  hvx::util::log_info("[Vortel device endpoint : initFeatures] Initializing features for %s is ended\n",
                      label.c_str());
}

bool vortelpp_device::read_eq(eq_config& config) {
  auto* eq = endpoint(vortel_endpoint_kind::eq);
  return eq != nullptr && eq->read_eq_set(config);
}

bool vortelpp_device::write_eq(const eq_config& config) {
  if (endpoint(vortel_endpoint_kind::eq) == nullptr || !features_.eq_set) return false;
  vortelpp::EQSetData data;
  data.presetId = config.mode;
  for (std::size_t i = 0; i < 5 && i < config.values.size(); ++i) {
    // Rounded half away from zero; the low eight bits make the signed byte.
    data.gains[i] = static_cast<std::int8_t>(static_cast<std::uint8_t>(std::lround(config.values[i]) & 0xFF));
  }
  return features_.eq_set->setEQSet(data);
}

}  // namespace hvx::devices
