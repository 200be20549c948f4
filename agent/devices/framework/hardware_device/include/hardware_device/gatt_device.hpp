// The GATT transport: one characteristic of a vendor-defined GATT service of a Bluetooth LE
// peripheral that the system has already connected. Writes go to the characteristic without
// response; its notifications are what the transport reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "hardware_device/hardware_device.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hardware_device {

// The two vendor services and their data characteristics. The last 16 bits of the 48-bit node
// value are the maker's USB vendor id; the value is configuration.
struct gatt_identifiers {
  static constexpr std::uint64_t default_node = 0x0000000018d1;
  explicit gatt_identifiers(std::uint64_t node = default_node);
  std::string service1, characteristic1, service2, characteristic2;
};

// The waits of a connection attempt: up to 30 polls of 1 s for a pending authorization, then
// 1 s for the connection and discovery. Tests shorten them.
struct gatt_timings {
  std::chrono::milliseconds authorization_poll{1000};
  int authorization_polls = 30;
  std::chrono::milliseconds connection_timeout{1000};
};

class PeripheralDelegate final : public hvx::platform::bluetooth::central_delegate {
 public:
  static constexpr std::size_t max_value = 512;

  PeripheralDelegate(std::string identifier, gatt_identifiers ids);
  ~PeripheralDelegate() override;

  // Connects on the caller's thread, blocking while the central's queue discovers; false on failure (logged).
  bool init_with_identifier(hvx::platform::bluetooth::bluetooth_system& system, const gatt_timings& timings);
  void stop_reading();
  std::size_t read_buffer(std::uint8_t* buffer, std::size_t length);
  // Given up once `abandoned` (when given) holds while the hand-over waits.
  bool write_buffer(const std::uint8_t* data, std::size_t length, const IHardwareDevice::abandon_check& abandoned = nullptr);

  // Delegate calls, on the central's queue.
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
  void lost_connection();
  bool is_data_characteristic(const std::string& uuid) const;
  // The central, once make_central has returned: its first delegate call may come before.
  hvx::platform::bluetooth::gatt_central& central();

  std::string m_identifier;
  gatt_identifiers m_ids;
  std::mutex m_peripheral_mx;  // guards m_peripheral and m_characteristic between the queue and writers
  std::string m_peripheral;
  std::string m_characteristic;
  std::unique_ptr<hvx::platform::bluetooth::gatt_central> m_manager;
  bool m_manager_ready = false;
  std::mutex m_manager_mx;
  std::condition_variable m_manager_cv;
  std::deque<std::vector<std::uint8_t>> m_data;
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
  // None when the delegate cannot connect.
  static std::unique_ptr<GattService> Create(const std::string& identifier, hvx::platform::bluetooth::bluetooth_system& system,
                                             const gatt_identifiers& ids, const gatt_timings& timings);
  std::size_t Read(std::uint8_t* buffer, std::size_t length) { return m_delegate ? m_delegate->read_buffer(buffer, length) : 0; }
  bool Write(const std::uint8_t* data, std::size_t length, const IHardwareDevice::abandon_check& abandoned = nullptr) {
    return m_delegate && m_delegate->write_buffer(data, length, abandoned);
  }
  void StopReading() {
    if (m_delegate) m_delegate->stop_reading();
  }

 private:
  std::unique_ptr<PeripheralDelegate> m_delegate;
};

class GattDevice final : public HardwareDevice {
 public:
  GattDevice(const std::string& path, const std::string& serial_number, int vid, int pid);
  // The same on a Bluetooth layer, identifiers and waits of the caller's choice (tests).
  GattDevice(const std::string& path, const std::string& serial_number, int vid, int pid,
             std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> system, gatt_identifiers ids = gatt_identifiers(),
             gatt_timings timings = {});
  ~GattDevice() override;

  bool init() override;
  void deinit() override;
  DeviceBus bus() const override { return DeviceBus::BLUETOOTH; }
  std::uint16_t max_write_len() const override { return 512; }

 protected:
  bool writeInternal(const std::vector<std::uint8_t>& bytes) override;
  // The central on the device bus gives a write up once its owner no longer waits for the device.
  bool writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override;
  int read() override;

 private:
  std::unique_ptr<GattService> m_service;
  std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> m_system;
  gatt_identifiers m_ids;
  gatt_timings m_timings;
};

}  // namespace hardware_device
