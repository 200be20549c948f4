// The updaters' GATT transport (dongle build): one vendor characteristic of a Bluetooth LE
// peripheral the system has already connected, on the platform's GATT central. Requests are
// written to it without response; its notifications are what the transport reads. The
// updater never scans: the identifier names a connected peripheral (or is a 17-character
// address, taken as the peripheral's identifier).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hardware_device/hardware_device.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hardware_device {

// The two vendor services and their data characteristics, sharing one 48-bit node.
struct gatt_identifiers {
  static constexpr std::uint64_t default_node = 0x0000000018d1;
  explicit gatt_identifiers(std::uint64_t node = default_node);
  std::string service1, characteristic1, service2, characteristic2;
};

class PeripheralDelegate final : public hvx::platform::bluetooth::central_delegate {
 public:
  using logger = std::function<void(const std::string&)>;
  static constexpr std::size_t max_value = 512;

  PeripheralDelegate(std::string identifier, logger log, gatt_identifiers ids);
  ~PeripheralDelegate() override;

  // Connects, blocking the caller while the central's queue discovers; false on failure (its
  // text went to the logger).
  bool init_with_identifier(hvx::platform::bluetooth::bluetooth_system& system);
  void stop_reading();
  std::size_t read_buffer(std::uint8_t* buffer);
  bool write_buffer(const std::uint8_t* data, std::size_t length);

  void on_state(hvx::platform::bluetooth::central_state state) override;
  void on_connected(const std::string& peripheral) override;
  void on_disconnected(const std::string& peripheral) override;
  void on_connect_failed(const std::string& peripheral) override;
  void on_services(const std::string& peripheral, const std::vector<std::string>& services) override;
  void on_characteristics(const std::string& peripheral, const std::string& service,
                          const std::vector<hvx::platform::bluetooth::characteristic_info>& characteristics) override;
  void on_value(const std::string& peripheral, const std::string& characteristic,
                const std::vector<std::uint8_t>& value) override;

 private:
  void say(const std::string& text) const;
  void lost_connection();
  bool is_data_characteristic(const std::string& uuid) const;
  bool same_peripheral(const std::string& a) const;
  hvx::platform::bluetooth::gatt_central& central();

  std::string m_identifier;  // upper case
  logger m_logger;
  gatt_identifiers m_ids;
  std::mutex m_peripheral_mx;
  std::string m_peripheral;
  std::string m_characteristic;
  std::unique_ptr<hvx::platform::bluetooth::gatt_central> m_manager;
  bool m_manager_ready = false;
  std::mutex m_manager_mx;
  std::condition_variable m_manager_cv;
  std::deque<std::vector<std::uint8_t>> m_data;  // notified values, each read once in order
  bool m_stop_reading = false;
  std::atomic<bool> m_connected{false};
  std::mutex m_read_mx;
  std::condition_variable m_read_cv;
  bool m_notify_connection = false;
  std::mutex m_connection_mx;
  std::condition_variable m_connection_cv;
};

class GattService {
 public:
  static std::unique_ptr<GattService> Create(const std::string& identifier, PeripheralDelegate::logger log,
                                             hvx::platform::bluetooth::bluetooth_system& system);
  void StopReading() {
    if (m_delegate) m_delegate->stop_reading();
  }
  // The buffer holds 512 bytes.
  std::size_t Read(std::uint8_t* buffer) { return m_delegate ? m_delegate->read_buffer(buffer) : 0; }
  bool Write(const std::uint8_t* data, std::size_t length) { return m_delegate && m_delegate->write_buffer(data, length); }

 private:
  std::unique_ptr<PeripheralDelegate> m_delegate;
};

class GattDevice final : public HardwareDevice {
 public:
  GattDevice(const std::string& path, const std::string& serial_number, int vid = 0, int pid = 0);
  ~GattDevice() override;

  bool init() override;
  void deinit() override;
  DeviceBus bus() const override { return DeviceBus::BLUETOOTH; }
  std::uint16_t max_write_len() const override { return 512; }

 protected:
  bool writeInternal(const std::vector<std::uint8_t>& bytes) override;
  int read() override;

 private:
  std::unique_ptr<GattService> m_service;
};

}  // namespace hardware_device
