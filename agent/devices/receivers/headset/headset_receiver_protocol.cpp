// The Plenko and Halvo receiver protocols.
#include "agent/devices/receivers/headset/headset_receiver_protocol.h"

#include <thread>
#include <utility>

#include "common/util/log.h"
#include "common/util/thread_start.h"
#include "hardware_device/log_manager.hpp"

namespace hvx::devices {
namespace {

constexpr int unpaired = 1, pairing = 2, disconnected = 3, connected = 4;
constexpr int request_attempts = 10;

// The new connection state of a status byte.
int status_of(std::uint8_t status) {
  if (status & 0x40) return connected;
  if (status & 0x0C) return pairing;
  if (status & 0x80) return disconnected;
  return unpaired;
}

}  // namespace

std::uint8_t from_bcd(std::uint8_t value) { return static_cast<std::uint8_t>((value >> 4) * 10 + (value & 0x0F)); }

headset_receiver_protocol::headset_receiver_protocol(audio_dongle_params params, action_fifo& fifo, const char* tag,
                                                     std::chrono::milliseconds request_period)
    : BaseDevice(params.transport), params_(std::move(params)), fifo_(fifo), tag_(tag), request_period_(request_period) {}

headset_receiver_protocol::~headset_receiver_protocol() = default;

hardware_device::ComponentsVersion headset_receiver_protocol::componentsVersion() {
  return hardware_device::ComponentsVersion({firmware_version_});
}

bool headset_receiver_protocol::write_report(std::vector<std::uint8_t> report) {
  report.resize(output_size_, 0);
  // A write that waits for the receiver's answer is given up once the receiver's worker ends
  // what it runs (one of its interfaces went, or the agent is leaving).
  return m_device->write_or_abandon(report, [this] { return fifo_.interrupted(); });
}

bool headset_receiver_protocol::onRead(const std::vector<std::uint8_t>& report) {
  const auto copy = report;
  fifo_.post_task([this, copy] { handle(copy); }, this);
  return true;
}

void headset_receiver_protocol::request_repeatedly(const char* name, std::vector<std::uint8_t> report,
                                                   const char* error) {
  retry_.reset();
  reader_refusals_ = m_device->reader_refusals();
  retry_ = std::make_unique<action_repeater>(
      fifo_, request_period_, request_attempts,
      [this, name, report, error](int attempt) {
        if (attempt == 1) {
          hvx::util::log_info("[%s] %s %s\n", debug_id().c_str(), tag_, name);
        } else {
          hvx::util::log_warn("[%s] %s %s, attempt %d\n", debug_id().c_str(), tag_, name, attempt);
        }
        // The transport's reader found no thread since the last try (a reply's wake, on the
        // thread that brought it, or its retry): the reply waits for that reader, queued, and a
        // write now would only queue another one behind it. Not the receiver's silence: this
        // try is neither counted nor written, until the reader has read what waits.
        const auto refusals = m_device->reader_refusals();
        if (std::exchange(reader_refusals_, refusals) != refusals) {
          hvx::util::count_refusal_here();
          return false;
        }
        if (!write_report(report)) hvx::util::log_error(error, debug_id().c_str());
        return false;
      },
      nullptr, nullptr);
}

bool headset_receiver_protocol::start_up(const char* starting, const char* setting, const char* setting_failed,
                                         int failed_state, int waiting_state, const char* version_failed) {
  hvx::util::log_info(starting, debug_id().c_str());
  BaseDevice::init();
  hvx::util::log_info(setting, debug_id().c_str());
  if (!write_report({0x02, 0x01, 0x00})) {
    hvx::util::log_error(setting_failed, debug_id().c_str());
    state_ = failed_state;
    return false;
  }
  state_ = waiting_state;
  request_repeatedly("requesting FW version", {0x02, 0x00, 0x80}, version_failed);
  return true;
}

void headset_receiver_protocol::post_read_failure(const char* line, int failed_state) {
  fifo_.post_task(
      [this, line, failed_state] {
        hvx::util::log_error(line, debug_id().c_str());
        state_ = failed_state;
      },
      this);
}

void headset_receiver_protocol::store_version(const std::vector<std::uint8_t>& report) {
  firmware_version_ = hardware_device::FirmwareVersion(from_bcd(report[1]), from_bcd(report[2]), std::nullopt,
                                                       from_bcd(report[3]), hardware_device::Component::MAIN);
  model_id_ = report[4];
}

void headset_receiver_protocol::on_address(const std::vector<std::uint8_t>& report, const char* line, int waiting_state,
                                           int ready_state, const char* status_error) {
  const auto address = address_of(report);
  hvx::util::log_info(line, debug_id().c_str(), address.to_string().c_str());
  if (address != pending_address_) {
    pending_address_ = address;
    if (state_ == waiting_state) state_ = ready_state;
  } else {
    if (state_ != waiting_state) return;
    state_ = ready_state;
  }
  // A changed address starts the status polling again in any state.
  request_repeatedly("requesting BT status", {0x02, 0x80, 0x00}, status_error);
}

hardware_device::BluetoothAddress headset_receiver_protocol::address_of(const std::vector<std::uint8_t>& report) const {
  return hardware_device::BluetoothAddress(report[1], report[2], report[3], report[4], report[5], report[6]);
}

void headset_receiver_protocol::apply_status(std::uint8_t status, int new_status,
                                             const std::vector<std::uint8_t>& address_request,
                                             const char* address_error, const char* removal_line,
                                             const char* arrival_line) {
  if (new_status != connection_status_) {
    if (new_status == unpaired || new_status == pairing) {
      pending_address_ = {};
    } else if (pending_address_.is_empty() && !write_report(address_request)) {
      hvx::util::log_error(address_error, debug_id().c_str());
    }
    connection_status_ = new_status;
    if (params_.on_status_changed) params_.on_status_changed();
  }
  const bool headset_connected = (status & 0x40) != 0;
  if (!announced_address_.is_empty() && (!headset_connected || announced_address_ != pending_address_)) {
    hvx::util::log_info(removal_line, debug_id().c_str());
    const std::string gone = announced_address_.to_string();
    announced_address_ = {};
    if (params_.on_linked_device_removal) params_.on_linked_device_removal(gone);
  }
  if (announced_address_.is_empty() && headset_connected && !pending_address_.is_empty()) {
    hvx::util::log_info(arrival_line, debug_id().c_str());
    announced_address_ = pending_address_;
    if (params_.on_linked_device_arrival) params_.on_linked_device_arrival(pending_address_.to_string(), nullptr);
  }
}

// The Plenko receiver.

plenko_dongle::plenko_dongle(audio_dongle_params params, const dongle_catalog& catalog, action_fifo& fifo,
                             std::chrono::milliseconds request_period)
    : headset_receiver_protocol(std::move(params), fifo, "[Plenko]", request_period), catalog_(catalog) {}

plenko_dongle::~plenko_dongle() {
  m_device->deinit();
  fifo_.drop_tasks(this);
  retry_.reset();
}

std::string plenko_dongle::serialNumber() const {
  std::string serial = connectorSerialNumber();
  int product_id = pid();
  catalog_.normalize_dual_pid(vid(), product_id, serial);
  return serial;
}

int plenko_dongle::firmwareGeneration() const {
  const hardware_device::FirmwareVersion threshold(1, 90, 1, std::nullopt, hardware_device::Component::MAIN);
  return firmware_version_ < threshold ? 1 : 2;
}

bool plenko_dongle::init() {
  return start_up("[%s] [Plenko] starting init\n", "[%s] [Plenko] setting vendor mode\n",
                  "[%s] [Plenko] failed to set vendor mode\n", failed, wait_version,
                  "[%s] [Plenko] failed to request FW version\n");
}

void plenko_dongle::onReadFail() { post_read_failure("[%s] Read Failed!\n", failed); }

void plenko_dongle::handle(const std::vector<std::uint8_t>& r) {
  if (r.size() < 7) {
    if (hvx::util::log_debug_enabled())
      hvx::util::log_debug("[%s] Message shorter than 7 bytes [%d]\n", debug_id().c_str(), static_cast<int>(r.size()));
    return;
  }
  if (r[0] == 0x02 && r[1] == 0x00) {
    on_status(r[2]);
  } else if (r[0] == 0x02 && r[1] == 0x70 && r[2] == 0x01) {
    on_pid_switch(r[3], static_cast<std::uint16_t>(r[4] << 8 | r[5]));
  } else if (r[0] == 0x03 && r[1] == 0xDE && r[2] == 0x03 && r[3] == 0x01) {
    color_code_ = static_cast<std::uint16_t>(r[4] | r[5] << 8);
    hvx::util::log_info("[%s] [Plenko] color code [%hu]\n", debug_id().c_str(), color_code_);
    if (state_ == wait_color) {
      state_ = wait_address;
      request_repeatedly("requesting BT address", {0x02, 0x00, 0x01}, "[%s] [Plenko] failed to request BT address\n");
    }
  } else if (r[0] == 0x04) {
    on_address(r, "[%s] [Plenko] BT address [%s]\n", wait_address, ready, "[%s] [Plenko] failed to request BT status\n");
  } else if (r[0] == 0x06) {
    store_version(r);
    hvx::util::log_info("[%s] [Plenko] FW version [%s]\n", debug_id().c_str(), firmware_version_.to_string().c_str());
    if (state_ != wait_version) return;
    const hardware_device::FirmwareVersion threshold(1, 18, 1, std::nullopt, hardware_device::Component::MAIN);
    if (firmware_version_ >= threshold) {
      state_ = wait_color;
      request_repeatedly("requesting color code", {0x03, 0xDD, 0x02, 0x01},
                         "[%s] [Plenko] failed to request color code\n");
    } else {
      state_ = wait_address;
      request_repeatedly("requesting BT address", {0x02, 0x00, 0x01}, "[%s] [Plenko] failed to request BT address\n");
    }
  }
}

void plenko_dongle::on_status(std::uint8_t status) {
  if (state_ != ready) {
    hvx::util::log_info("[%s] [Plenko] not initialized, ignoring BT status\n", debug_id().c_str());
    return;
  }
  hvx::util::log_info("[%s] [Plenko] BT status [0x%hhX]\n", debug_id().c_str(), status);
  retry_.reset();
  if (params_.on_pdl_empty_changed) params_.on_pdl_empty_changed((status & 0x80) == 0);
  apply_status(status, status_of(status), {0x02, 0x00, 0x01}, "[%s] [Plenko] failed to request BT address\n",
               "[%s] Announcing connected device removal...\n", "[%s] Announcing connected device arrival...\n");
}

void plenko_dongle::on_pid_switch(std::uint8_t reason, std::uint16_t product_id) {
  const char* id = debug_id().c_str();
  switch (reason) {
    case 1: hvx::util::log_info("[%s] PID switch to [%04X]: dongle inserted\n", id, product_id); break;
    case 2: hvx::util::log_info("[%s] PID switch to [%04X]: headset connected\n", id, product_id); break;
    case 3: hvx::util::log_info("[%s] PID switch to [%04X]: headset disconnected\n", id, product_id); break;
    case 4: hvx::util::log_info("[%s] PID switch to [%04X]: headset disconnection using API\n", id, product_id); break;
    case 5: hvx::util::log_info("[%s] PID switch to [%04X]: headset connection using API\n", id, product_id); break;
    default: hvx::util::log_warn("[%s] PID switch to [%04X]: unknown reason\n", id, product_id); return;
  }
  if (reason >= 2 && reason <= 4 && params_.on_pid_switch_expected) params_.on_pid_switch_expected();
}

// The Halvo receivers.

halvo_dongle::halvo_dongle(audio_dongle_params params, action_fifo& fifo, std::chrono::milliseconds request_period,
                           std::chrono::milliseconds reread_delay)
    : headset_receiver_protocol(std::move(params), fifo, "[Trevvan dongle]", request_period),
      reread_delay_(reread_delay),
      status_retry_(hvx::util::async_job::create([this] {
        status_retry_pending_ = false;
        fifo_.post_task(
            [this] {
              if (state_ == ready && connection_status_ == disconnected && !write_report({0x02, 0x80, 0x00}))
                hvx::util::log_error("[%s] [Trevvan dongle] failed to request BT status\n", debug_id().c_str());
            },
            this);
      })) {
  output_size_ = 3;
}

halvo_dongle::~halvo_dongle() {
  m_device->deinit();
  status_retry_.reset();
  fifo_.drop_tasks(this);
  retry_.reset();
}

bool halvo_dongle::init() {
  return start_up("[%s] [Trevvan dongle] starting initialization...\n", "[%s] [Trevvan dongle] setting vendor mode\n",
                  "[%s] [Trevvan dongle] failed to set vendor mode\n", failed, wait_version,
                  "[%s] [Trevvan dongle] failed to request FW version\n");
}

void halvo_dongle::onReadFail() { post_read_failure("[%s] [Trevvan Dongle] Read Failed!\n", failed); }

// Each handler reads up to byte 6: a report too short for it is dropped.
void halvo_dongle::handle(const std::vector<std::uint8_t>& r) {
  hardware_device::log_command_bytes("[Trevvan dongle] Dongle response: %s\n", r);
  if (r.empty()) return;
  if (r[0] == 0x02 && r.size() >= 3 && r[1] == 0x00) {
    on_status(r[2]);
  } else if (r[0] == 0x04 && r.size() >= 7) {
    on_address(r, "[%s] [Trevvan dongle] BT address [%s]\n", wait_address, ready,
               "[%s] [Trevvan dongle] failed to request BT status\n");
  } else if (r[0] == 0x06 && r.size() >= 5) {
    store_version(r);
    hvx::util::log_info("[%s] [Trevvan dongle] FW version [%s]\n", debug_id().c_str(),
                        firmware_version_.to_string().c_str());
    if (state_ != wait_version) return;
    state_ = wait_address;
    request_repeatedly("requesting BT address", {0x02, 0x00, 0x01},
                       "[%s] [Trevvan dongle] failed to request BT address\n");
  }
}

void halvo_dongle::on_status(std::uint8_t status) {
  if (state_ != ready) {
    hvx::util::log_info("[%s] [Trevvan dongle] not initialized, ignoring BT status\n", debug_id().c_str());
    return;
  }
  hvx::util::log_info("[%s] [Trevvan dongle] BT status [0x%hhX]\n", debug_id().c_str(), status);
  retry_.reset();
  const int new_status = status_of(status);
  if (new_status == disconnected && (status & 0x10) && connection_status_ != pairing) retry_status_later();
  apply_status(status, new_status, {0x02, 0x00, 0x01}, "[%s] [Trevvan dongle] failed to request BT address\n",
               "[%s] [Trevvan dongle] Announcing connected device removal...\n",
               "[%s] [Trevvan dongle] Announcing connected device arrival...\n");
}

void halvo_dongle::retry_status_later() {
  if (status_retry_pending_.exchange(true)) {
    hvx::util::log_info("[%s] [Trevvan dongle] Retry - already running\n", debug_id().c_str());
    return;
  }
  hvx::util::log_info("[%s] [Trevvan dongle] Retry - start\n", debug_id().c_str());
  status_retry_->start_once(static_cast<std::uint64_t>(reread_delay_.count()));
}

}  // namespace hvx::devices
