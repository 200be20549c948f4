// The vendor HID protocols of the headset receivers: the Plenko receiver (7-byte reports, a
// colour code and product-id switch notices) and the Halvo receivers (3-byte output reports and
// a delayed status re-read). Both put the receiver into vendor mode, read its firmware version
// and the Bluetooth address of its headset, follow its Bluetooth status reports and announce
// the linked headset's arrival and removal. Everything but the transport's read callbacks runs
// on the receiver's worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/action_repeater.h"
#include "agent/devices/receivers/dongle_catalog.h"
#include "common/util/async_job.h"
#include "agent/devices/receivers/dongle_interfaces.h"
#include "hardware_device/base_device.hpp"

namespace hvx::devices {

// Two BCD digits, tens in the high nibble.
std::uint8_t from_bcd(std::uint8_t value);

// What the two protocols share: the request repeats, the reply decoding and the status rules.
class headset_receiver_protocol : public audio_dongle, public hardware_device::BaseDevice {
 public:
  ~headset_receiver_protocol() override;

  hardware_device::ComponentsVersion componentsVersion() override;
  std::uint8_t model_id() const override { return model_id_; }
  int getConnectionStatus() const override { return connection_status_; }

 protected:
  headset_receiver_protocol(audio_dongle_params params, action_fifo& fifo, const char* tag,
                            std::chrono::milliseconds request_period);

  bool onRead(const std::vector<std::uint8_t>& report) override;
  // On the worker thread: a copy of the report.
  virtual void handle(const std::vector<std::uint8_t>& report) = 0;
  // Writes the request every period until a reply clears retry_, at most 10 times; a try while
  // the transport's reader finds no thread is not counted.
  void request_repeatedly(const char* name, std::vector<std::uint8_t> report, const char* error);
  // Starts reading, sets the vendor mode (false, in the failed state, when that cannot be
  // written) and asks for the firmware version until it comes.
  bool start_up(const char* starting, const char* setting, const char* setting_failed, int failed_state,
                int waiting_state, const char* version_failed);
  // From the read thread: the failure is logged and the state set on the worker.
  void post_read_failure(const char* line, int failed_state);
  void store_version(const std::vector<std::uint8_t>& report);
  hardware_device::BluetoothAddress address_of(const std::vector<std::uint8_t>& report) const;
  // The address reply: a new address is kept (and ends the address wait); the status is then
  // asked for repeatedly.
  void on_address(const std::vector<std::uint8_t>& report, const char* line, int waiting_state, int ready_state,
                  const char* status_error);
  // The status steps both protocols take once the status is accepted: the new connection
  // state, and the linked headset's removal and arrival.
  void apply_status(std::uint8_t status, int new_status, const std::vector<std::uint8_t>& address_request,
                    const char* address_error, const char* removal_line, const char* arrival_line);
  bool write_report(std::vector<std::uint8_t> report);

  audio_dongle_params params_;
  action_fifo& fifo_;
  const char* const tag_;
  const std::chrono::milliseconds request_period_;
  hardware_device::BluetoothAddress pending_address_;
  hardware_device::BluetoothAddress announced_address_;
  int connection_status_ = 0;
  hardware_device::FirmwareVersion firmware_version_;
  std::uint8_t model_id_ = 0;
  int state_ = 0;
  std::unique_ptr<action_repeater> retry_;
  // The transport's reader refusals at the request's last try (on the worker).
  std::uint64_t reader_refusals_ = 0;
  std::size_t output_size_ = 7;
};

class plenko_dongle final : public headset_receiver_protocol {
 public:
  enum state : int { not_started = 0, wait_version = 1, wait_color = 2, wait_address = 3, ready = 4, failed = 5 };

  plenko_dongle(audio_dongle_params params, const dongle_catalog& catalog, action_fifo& fifo,
                std::chrono::milliseconds request_period = std::chrono::milliseconds(2000));
  ~plenko_dongle() override;

  bool init() override;
  std::string serialNumber() const override;
  bool enterPairingMode() override { return write_report({0x02, 0x08}); }
  bool enterPageScan() override { return write_report({0x02, 0x20}); }
  bool clearPdl(const std::string&) override { return write_report({0x02, 0x00, 0x02}); }
  bool disconnectHeadset() override { return write_report({0x02, 0x62}); }
  std::uint16_t colorCode() const override { return color_code_; }
  int firmwareGeneration() const override;

  int execution_state() const { return state_; }

 protected:
  void onReadFail() override;
  void handle(const std::vector<std::uint8_t>& report) override;

 private:
  void on_status(std::uint8_t status);
  void on_pid_switch(std::uint8_t reason, std::uint16_t product_id);

  const dongle_catalog& catalog_;
  std::uint16_t color_code_ = 0;
};

class halvo_dongle final : public headset_receiver_protocol {
 public:
  enum state : int { not_started = 0, wait_version = 1, wait_address = 2, ready = 3, failed = 4 };

  halvo_dongle(audio_dongle_params params, action_fifo& fifo,
               std::chrono::milliseconds request_period = std::chrono::milliseconds(2000),
               std::chrono::milliseconds reread_delay = std::chrono::milliseconds(1000));
  ~halvo_dongle() override;

  bool init() override;
  std::string serialNumber() const override { return connectorSerialNumber(); }
  bool enterPairingMode() override { return write_report({0x02, 0x08, 0x00}); }
  bool enterPageScan() override { return write_report({0x02, 0x20, 0x00}); }
  bool clearPdl(const std::string&) override { return write_report({0x02, 0x00, 0x02}); }
  bool disconnectHeadset() override { return false; }
  std::uint16_t colorCode() const override { return 0; }
  int firmwareGeneration() const override { return 0; }

  int execution_state() const { return state_; }

 protected:
  void onReadFail() override;
  void handle(const std::vector<std::uint8_t>& report) override;

 private:
  void on_status(std::uint8_t status);
  void retry_status_later();

  const std::chrono::milliseconds reread_delay_;
  // The status asked again after reread_delay_, as a job: its run waits for a worker while the
  // system refuses threads, where a thread of its own would have thrown out of the report.
  std::atomic<bool> status_retry_pending_{false};
  std::unique_ptr<hvx::util::async_job> status_retry_;
};

}  // namespace hvx::devices
