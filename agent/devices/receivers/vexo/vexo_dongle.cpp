// The Vexo receiver's register protocol.
#include "agent/devices/receivers/vexo/vexo_dongle.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <thread>

#include "common/util/asking_wait.h"
#include "common/util/log.h"
#include "common/util/strings.h"
#include "common/util/thread_start.h"

namespace hvx::devices {
namespace {

constexpr std::uint8_t short_report = 0x10;
constexpr std::uint8_t long_report = 0x11;
constexpr std::uint8_t receiver_index = 0xFF;
constexpr std::size_t short_size = 7;
constexpr std::size_t long_size = 20;
// The receiver's registers are written only short (no long register write, 0x82, is made).
constexpr std::uint8_t set_short = 0x80, get_short = 0x81, get_long = 0x83;
constexpr std::uint8_t removal_notification = 0x40, connection_notification = 0x41;

// A number read as decimal digits, stopping at the first character that is not one.
int leading_decimal(const std::string& digits) {
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string printable(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isprint(static_cast<unsigned char>(c))) out += c;
  return out;
}

}  // namespace

hardware_device::FirmwareVersion make_receiver_firmware_version(std::uint16_t version_word, std::uint16_t build_word,
                                                                hardware_device::Component component) {
  char version[8], build[8];
  std::snprintf(version, sizeof version, "%04X", version_word);
  std::snprintf(build, sizeof build, "%04X", build_word);
  const std::string v(version), b(build);
  const int major = leading_decimal(v.substr(0, 2)), minor = leading_decimal(v.substr(2, 2));
  const int build_number = leading_decimal(b.substr(0, 2)) * 256 + leading_decimal(b.substr(2, 2));
  return hardware_device::FirmwareVersion(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor),
                                          static_cast<std::uint16_t>(build_number), std::nullopt, component);
}

vexo_dongle::vexo_dongle(vexo_dongle_config config, pairing_callbacks callbacks, const dongle_catalog& catalog,
                         action_fifo& thread, std::uint8_t slot_count, vexo_dongle_timings timings)
    : BaseDevice(std::move(config.parent)),
      tunnel_(std::make_shared<TunnelDevice>(std::move(config.child), slot_count)),
      thread_(thread),
      catalog_(catalog),
      on_receiver_changed_(std::move(config.on_receiver_changed)),
      on_device_arrival_(std::move(config.on_device_arrival)),
      on_device_removal_(std::move(config.on_device_removal)),
      init_callbacks_(std::move(callbacks)),
      slot_count_(slot_count),
      timings_(timings) {}

vexo_dongle::~vexo_dongle() {
  enumeration_retry_.reset();
  BaseDevice::deinit();
  if (tunnel_) tunnel_->stop();
  thread_.drop_tasks(this);
  strategy_.reset();
}

std::string vexo_dongle::slotNativeId(std::uint8_t slot) const { return native_id() + ":" + std::to_string(slot); }

bool vexo_dongle::writeInternal(const std::vector<std::uint8_t>& payload) {
  // Nothing more goes out to a receiver whose worker ends what it runs: it went, or the agent
  // is leaving.
  if (interrupted()) return false;
  // A write that waits for the receiver's answer is given up then too.
  const auto abandoned = [this] { return interrupted(); };
  if (payload.size() <= 5) {
    std::vector<std::uint8_t> report{short_report, receiver_index};
    report.insert(report.end(), payload.begin(), payload.end());
    report.resize(short_size, 0);
    return m_device->write_or_abandon(report, abandoned);
  }
  if (!tunnel_) return false;
  std::vector<std::uint8_t> report{long_report, receiver_index};
  report.insert(report.end(), payload.begin(), payload.end());
  report.resize(long_size, 0);
  return tunnel_->write(report, abandoned);
}

bool vexo_dongle::setRegisterInternal(std::uint8_t sub_id, std::uint8_t address,
                                      const std::vector<std::uint8_t>& parameters) {
  std::vector<std::uint8_t> payload{sub_id, address};
  payload.insert(payload.end(), parameters.begin(), parameters.end());
  return writeInternal(payload);
}

// Only the reply of this very read counts: a late reply of an earlier read names another
// register and is dropped.
bool vexo_dongle::getRegisterInternal(std::uint8_t sub_id, std::uint8_t address,
                                      const std::vector<std::uint8_t>& parameters, std::vector<std::uint8_t>& value) {
  {
    std::lock_guard<std::mutex> guard(reply_mutex_);
    reply_.clear();
    awaited_ = std::make_pair(sub_id, address);
  }
  std::vector<std::uint8_t> payload{sub_id, address};
  payload.insert(payload.end(), parameters.begin(), parameters.end());
  if (!writeInternal(payload)) {
    std::lock_guard<std::mutex> guard(reply_mutex_);
    awaited_.reset();
    return false;
  }
  std::unique_lock<std::mutex> guard(reply_mutex_);
  // The worker is asked between slices of the wait, never under the reply lock.
  const bool arrived = hvx::util::wait_asking(reply_ready_, guard, std::chrono::steady_clock::now() + timings_.reply_wait,
                                              timings_.interruption_check, [&] { return !reply_.empty(); },
                                              [this] { return interrupted(); }) == hvx::util::asking_wait_end::ready;
  awaited_.reset();
  if (!arrived || reply_.size() <= 2) return false;
  value.assign(reply_.begin() + 2, reply_.end());
  return true;
}

bool vexo_dongle::pause_unless_interrupted(std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + pause;
  while (!interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, timings_.interruption_check));
  }
  return false;
}

bool vexo_dongle::validate(int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0 && !pause_unless_interrupted(timings_.validate_pause)) return false;
    std::vector<std::uint8_t> value;
    if (getRegisterInternal(get_short, 0x00, {}, value) && value.size() >= 3) return true;
  }
  return false;
}

bool vexo_dongle::getZintraFwInfo(std::uint8_t entity_type, hardware_device::FirmwareVersion& version) {
  for (int index = 0; index <= 254; ++index) {
    std::vector<std::uint8_t> value;
    if (!getRegisterInternal(get_long, 0xF4, {static_cast<std::uint8_t>(index)}, value) || value.size() < 5)
      return false;
    if (value[0] != entity_type) continue;
    version = make_receiver_firmware_version(static_cast<std::uint16_t>(value[1] << 8 | value[2]),
                                             static_cast<std::uint16_t>(value[3] << 8 | value[4]),
                                             entity_type == 0 ? hardware_device::Component::MAIN
                                                              : hardware_device::Component::RECEIVER);
    return true;
  }
  return false;
}

bool vexo_dongle::readZintraFirmware() {
  hardware_device::FirmwareVersion main, receiver;
  if (!getZintraFwInfo(0, main) || !getZintraFwInfo(5, receiver)) return false;
  components_ = {main, receiver};
  return true;
}

bool vexo_dongle::getPlexorFwInfo() {
  std::uint16_t words[2] = {0, 0};
  for (std::uint8_t which : {std::uint8_t{1}, std::uint8_t{2}}) {
    std::vector<std::uint8_t> value;
    if (!getRegisterInternal(get_short, 0xF1, {which}, value) || value.size() < 3) return false;
    if (value[0] != which) {
      hvx::util::log_error("[Vexo Dongle] Response entity doesn't match! [%s]\n", debug_id().c_str());
      return false;
    }
    words[which - 1] = static_cast<std::uint16_t>(value[1] << 8 | value[2]);
  }
  components_ = {make_receiver_firmware_version(words[0], words[1], hardware_device::Component::MAIN)};
  return true;
}

bool vexo_dongle::readExtendedModelId() {
  std::vector<std::uint8_t> value;
  if (!getRegisterInternal(get_long, 0xFC, {}, value)) return false;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::uint8_t tag = value[at];
    if (tag == 0) return false;
    if (tag == 3) {
      if (at + 1 >= value.size()) return false;
      extended_model_id_ = value[at + 1];
      return true;
    }
    const std::size_t length = tag < 0x80 ? 1 : tag < 0xC0 ? 2 : tag < 0xE0 ? 3 : 4;
    at += 1 + length;
  }
  return false;
}

bool vexo_dongle::init() {
  const char* id = debug_id().c_str();
  hvx::util::log_info("[Vexo Dongle] Starting initialization... [%s]\n", id);
  // A reader of its two interfaces that finds no thread is told by the transport: without it
  // no register could be answered, and the opening is tried again once one can be had.
  hardware_device::opening_refusals refusals(*m_device);
  BaseDevice::init();
  if (!m_device->is_reading()) return false;
  // One of the receiver's interfaces went or the agent is leaving: the opening ends at its
  // next register instead of waiting out every one of them.
  const auto ended = [&] {
    if (!interrupted()) return false;
    hvx::util::log_info("[Vexo Dongle] Initialization ended: removed or stopped [%s]\n", id);
    return true;
  };
  if (!validate(3)) {
    if (!ended()) hvx::util::log_error("[Vexo Dongle] Validation on init TIMEOUT! [%s]\n", id);
    return false;
  }
  if (!tunnel_->startReading(nullptr)) {
    if (!refusals.met()) hvx::util::log_error("[Vexo Dongle] Init dongle secondary device failed! [%s]\n", id);
    return false;
  }
  auto send = [this](std::uint8_t sub_id, std::uint8_t address, const std::vector<std::uint8_t>& parameters) {
    return setRegisterInternal(sub_id, address, parameters);
  };
  auto report_status = [this](PairingSessionStatus status) { setPairingMode(status); };
  const bool zintra = readZintraFirmware();
  if (ended()) return false;
  if (zintra) {
    if (readExtendedModelId() && hvx::util::log_debug_enabled())
      hvx::util::log_debug("[Vexo Dongle] Reported extended model id: %d [%s]\n", extended_model_id_, id);
    receiver_type_ = 1;
    hvx::util::log_info("[Vexo Dongle] Detected Zintra dongle device [%s]\n", id);
    strategy_ = std::make_unique<PairingZintra>(send, report_status, init_callbacks_);
  } else {
    if (!getPlexorFwInfo()) {
      if (!ended()) hvx::util::log_error("[Vexo Dongle] Firmware version receiving is failed! [%s]\n", id);
      return false;
    }
    receiver_type_ = 0;
    hvx::util::log_info("[Vexo Dongle] Detected Plexor dongle device [%s]\n", id);
    strategy_ = std::make_unique<PairingPlexor>(send, report_status, init_callbacks_);
  }
  if (ended()) return false;
  enumeration_retry_.reset();
  enumeration_retry_ = std::make_unique<action_repeater>(
      thread_, timings_.enumeration_period, timings_.enumeration_attempts,
      [this](int attempt) { return enumeration_attempt(attempt); }, nullptr, nullptr);
  hvx::util::log_info("[Vexo Dongle] Initialization on init succeed! [%s]\n", id);
  return true;
}

bool vexo_dongle::enumeration_attempt(int attempt) {
  // The receiver is going: its removal ends the repeats.
  if (interrupted()) return false;
  bool done = false;
  std::vector<std::uint8_t> value;
  if (getRegisterInternal(get_short, 0x00, {}, value) && value.size() >= 3) {
    const std::vector<std::uint8_t> wanted{0x00, 0x01, 0x00};
    bool enabled = true;
    if (std::vector<std::uint8_t>(value.begin(), value.begin() + 3) != wanted) {
      std::vector<std::uint8_t> written(value.begin(), value.begin() + 3);
      for (int i = 0; i < 3; ++i) written[i] |= wanted[i];
      enabled = setRegisterInternal(set_short, 0x00, written);
    }
    done = enabled && setRegisterInternal(set_short, 0x02, {0x02, 0x00, 0x00});
  }
  if (done) {
    hvx::util::log_info("[Vexo Dongle] Enumerating paired devices, attempt: %d [%s]\n", attempt, debug_id().c_str());
  } else {
    hvx::util::log_error("[Vexo Dongle] Trigger enumerate paired devices failed, attempt: %d [%s]\n", attempt,
                         debug_id().c_str());
  }
  // The receiver's 0x40 or 0x41 ends the repeats.
  return false;
}

bool vexo_dongle::onRead(const std::vector<std::uint8_t>& report) {
  if (report.size() < 3) return true;
  const std::uint8_t sub_id = report[2];
  if (report[1] == receiver_index && (sub_id == get_short || sub_id == get_long)) {
    {
      std::lock_guard<std::mutex> guard(reply_mutex_);
      const bool wanted = awaited_ && report.size() >= 4 && awaited_->first == sub_id && awaited_->second == report[3];
      if (wanted && reply_.empty()) reply_.assign(report.begin() + 2, report.end());
    }
    reply_ready_.notify_all();
    return true;
  }
  const auto copy = report;
  if (sub_id == removal_notification) {
    thread_.post_task([this, copy] { onDeviceRemoval(copy); }, this);
  } else if (sub_id == connection_notification) {
    thread_.post_task([this, copy] { onDeviceConnection(copy); }, this);
  } else {
    thread_.post_task(
        [this, copy] {
          if (strategy_) strategy_->onNotification(copy);
        },
        this);
  }
  return true;
}

void vexo_dongle::onReadFail() {
  thread_.post_task([this] { hvx::util::log_error("[Vexo Dongle] onReadFail failed! [%s]\n", debug_id().c_str()); },
                    this);
}

void vexo_dongle::onDeviceConnection(const std::vector<std::uint8_t>& report) {
  if (report.size() <= 6) {
    hvx::util::log_warn("[Vexo Dongle] Received short notification response with size = %d [%s]\n",
                        static_cast<int>(report.size()), debug_id().c_str());
    return;
  }
  enumeration_retry_.reset();
  const auto slot = static_cast<std::uint8_t>(report[1] - 1);
  if (slot >= slot_count_) return;
  const std::uint8_t protocol = report[3];
  const auto device_id = static_cast<std::uint16_t>(report[5] | report[6] << 8);
  int product_id = 0;
  if (protocol == 4 || protocol == 10) {
    product_id = catalog_.product_id_for_wireless_id(device_id);
    if (product_id == 0)
      hvx::util::log_warn("[Vexo Dongle] Unknown Skarel id %d on index = %d [%s]\n", device_id, slot,
                          debug_id().c_str());
  } else if (protocol == 16) {
    product_id = device_id;
  } else {
    hvx::util::log_warn("[Vexo Dongle] Unsupported protocol id %d on index = %d [%s]\n", protocol, slot,
                        debug_id().c_str());
    return;
  }
  // The slot's earlier item goes whatever the notification says: its holder must not write into
  // the slot the device connects to again, nor wait there for answers.
  auto existing = tunnel_->releaseItem(slot);
  if (report[4] & 0x40) {
    if (existing) {
      hvx::util::log_info("[Vexo Dongle] Perform disconnect with PID %d at index = %d [%s]\n", existing->pid(), slot,
                          debug_id().c_str());
      existing.reset();
      on_device_removal_(slotNativeId(slot));
    }
    return;
  }
  if (existing) {
    hvx::util::log_info("[Vexo Dongle] Perform reconnect with PID %d at index = %d [%s]\n", existing->pid(), slot,
                        debug_id().c_str());
    existing.reset();
    on_device_removal_(slotNativeId(slot));
  }
  hvx::util::log_info("[Vexo Dongle] Perform connect with PID %d at index = %d [%s]\n", product_id, slot,
                      debug_id().c_str());
  if (auto item = tunnel_->createItem(slot, product_id)) on_device_arrival_(slotNativeId(slot), item);
}

void vexo_dongle::onDeviceRemoval(const std::vector<std::uint8_t>& report) {
  enumeration_retry_.reset();
  const auto slot = static_cast<std::uint8_t>(report[1] - 1);
  if (slot >= slot_count_) return;
  if (auto item = tunnel_->releaseItem(slot)) {
    hvx::util::log_info("[Vexo Dongle] Perform removal with PID %d at index = %d [%s]\n", item->pid(), slot,
                        debug_id().c_str());
    item.reset();
    on_device_removal_(slotNativeId(slot));
  }
}

void vexo_dongle::setPairingMode(PairingSessionStatus status) {
  if (status == pairing_mode_) return;
  pairing_mode_ = status;
  if (on_receiver_changed_) on_receiver_changed_();
}

bool vexo_dongle::no_strategy() const {
  if (strategy_) return false;
  hvx::util::log_error("[Vexo Dongle] Pairing strategy is not selected! [%s]\n", debug_id().c_str());
  return true;
}

bool vexo_dongle::start_discovery() { return !no_strategy() && strategy_->startDiscovery(); }
bool vexo_dongle::cancel_discovery() { return !no_strategy() && strategy_->cancelDiscovery(); }
bool vexo_dongle::pair(const std::string& address) { return !no_strategy() && strategy_->startPairing(address); }
bool vexo_dongle::cancel_pairing() { return !no_strategy() && strategy_->cancelPairing(); }

bool vexo_dongle::unpair(const std::string& native_id) {
  if (no_strategy()) return false;
  const std::string wanted = hvx::util::to_lower(native_id);
  for (std::uint8_t slot = 0; slot < slot_count_; ++slot) {
    if (hvx::util::to_lower(slotNativeId(slot)) == wanted) return strategy_->unpair(slot);
  }
  hvx::util::log_error("[Vexo Dongle] Unpair command for unknown native_id: %s [%s]\n", native_id.c_str(),
                       debug_id().c_str());
  return false;
}

bool vexo_dongle::factory_reset() {
  bool result = true;
  if (strategy_) {
    for (std::uint8_t slot = 0; slot < slot_count_; ++slot) {
      if (!strategy_->unpair(slot)) {
        hvx::util::log_error("[Vexo Dongle] Unpair device failed at index: %d [%s]\n", slot, debug_id().c_str());
        result = false;
      }
    }
  } else {
    no_strategy();
    result = false;
  }
  if (!setRegisterInternal(set_short, 0xF2, {0x01})) {
    hvx::util::log_error("[Vexo Dongle] Reset device failed! [%s]\n", debug_id().c_str());
    result = false;
  }
  return result;
}

bool vexo_dongle::getZintraDeviceInfo(std::uint8_t slot, pairing_slot_info& info) {
  const auto page = static_cast<std::uint8_t>(0x51 + slot);
  std::vector<std::uint8_t> value;
  if (!getRegisterInternal(get_long, 0xB5, {page}, value) || value.size() < 10) return false;
  if (value[0] != page) {
    hvx::util::log_error("[Vexo Dongle] Reading Zintra device info returned wrong response format! [%s]\n",
                         debug_id().c_str());
    return false;
  }
  info.product_id = static_cast<std::uint16_t>(value[2] | value[3] << 8);
  info.device_type = value[1] & 0x0F;
  info.extended_model_id = value[9];
  return true;
}

bool vexo_dongle::getPlexorDeviceInfo(std::uint8_t slot, pairing_slot_info& info) {
  const auto page = static_cast<std::uint8_t>(0x20 + slot);
  std::vector<std::uint8_t> value;
  if (!getRegisterInternal(get_long, 0xB5, {page}, value) || value.size() < 8) return false;
  if (value[0] != page) {
    hvx::util::log_error("[Vexo Dongle] Reading Plexor device info returned wrong response format! [%s]\n",
                         debug_id().c_str());
    return false;
  }
  info.device_type = value[7];
  info.extended_model_id = 0;
  const auto wireless = static_cast<std::uint16_t>(value[3] << 8 | value[4]);
  info.product_id = catalog_.product_id_for_wireless_id(wireless);
  if (info.product_id == 0)
    hvx::util::log_warn("[Vexo Dongle] Unknown Skarel id %d on index = %d [%s]\n", wireless, slot, debug_id().c_str());
  return true;
}

bool vexo_dongle::getPlexorDeviceName(std::uint8_t slot, std::string& name) {
  const auto page = static_cast<std::uint8_t>(0x40 + slot);
  std::vector<std::uint8_t> value;
  if (!getRegisterInternal(get_long, 0xB5, {page}, value) || value.size() < 16) return false;
  if (value[0] != page) {
    hvx::util::log_error("[Vexo Dongle] Reading Plexor device name returned wrong response format! [%s]\n",
                         debug_id().c_str());
    return false;
  }
  const std::size_t length = std::min<std::size_t>({value[1], 14, value.size() - 2});
  name = printable(std::string(value.begin() + 2, value.begin() + 2 + static_cast<long>(length)));
  return true;
}

bool vexo_dongle::getZintraDeviceName(std::uint8_t slot, std::string& name) {
  const auto page = static_cast<std::uint8_t>(0x61 + slot);
  name.clear();
  std::size_t total = 255;
  std::uint8_t part = 1;
  while (name.size() < total) {
    std::vector<std::uint8_t> value;
    if (!getRegisterInternal(get_long, 0xB5, {page, part}, value) || value.size() < 16) {
      hvx::util::log_error("[Vexo Dongle] Reading connection state failed! [%s]\n", debug_id().c_str());
      return false;
    }
    if (value[0] != page || value[1] != part) {
      hvx::util::log_error("[Vexo Dongle] Reading Zintra device name returned wrong response format! [%s]\n",
                           debug_id().c_str());
      return false;
    }
    std::size_t first = 2;
    if (part == 1) {
      total = value[2];
      first = 3;
    }
    if (value[first] == 0) break;
    name.append(value.begin() + static_cast<long>(first), value.end());
    ++part;
  }
  if (name.size() > total) name.resize(total);
  name = printable(name);
  return true;
}

bool vexo_dongle::pairing_slots(std::uint8_t& count, std::vector<pairing_slot_info>& slots) {
  count = slot_count_;
  slots.clear();
  std::vector<std::uint8_t> value;
  const bool read = getRegisterInternal(get_short, 0x02, {}, value) && value.size() >= 2;
  const std::uint8_t paired = read ? value[1] : 0;
  if (!read || paired > count) {
    hvx::util::log_error("[Vexo Dongle] Count pairing slots failed! [%s]\n", debug_id().c_str());
    return false;
  }
  if (paired == 0) return true;
  for (std::uint8_t slot = 0; slot < count; ++slot) {
    pairing_slot_info info;
    const bool zintra = receiver_type_ == 1;
    if (!(zintra ? getZintraDeviceInfo(slot, info) : getPlexorDeviceInfo(slot, info))) continue;
    receiver_device_entry entry;
    if (catalog_.find_device_entry(receiver_vendor_id, info.product_id, info.extended_model_id, entry)) {
      info.name = entry.name;
      info.model_id = entry.codename;
    } else if (!(zintra ? getZintraDeviceName(slot, info.name) : getPlexorDeviceName(slot, info.name))) {
      hvx::util::log_error(zintra ? "[Vexo Dongle] Reading Zintra device name for slot %d failed! [%s]\n"
                                  : "[Vexo Dongle] Reading Plexor device name for slot %d failed! [%s]\n",
                           slot, debug_id().c_str());
      return false;
    }
    info.address = slotNativeId(slot);
    slots.push_back(info);
    if (slots.size() == paired) return true;
  }
  hvx::util::log_error("[Vexo Dongle] Pairing slots found %d of %d [%s]\n", static_cast<int>(slots.size()), paired,
                       debug_id().c_str());
  return false;
}

}  // namespace hvx::devices
