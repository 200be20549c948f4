// The RFCOMM transport: one RFCOMM channel to a classic Bluetooth device. The channel delegate
// opens and closes the channel on a thread of its own and queues the received blocks for the
// transport's reader; a block longer than one read is handed out over several reads.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "hardware_device/hardware_device.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hardware_device {

class BluetoothRfcommDelegate {
 public:
  // Starts the delegate's thread; throws std::runtime_error, with the refusal, when it cannot.
  explicit BluetoothRfcommDelegate(std::shared_ptr<hvx::platform::bluetooth::classic_service> service);
  ~BluetoothRfcommDelegate();
  BluetoothRfcommDelegate(const BluetoothRfcommDelegate&) = delete;
  BluetoothRfcommDelegate& operator=(const BluetoothRfcommDelegate&) = delete;

  bool connect(const std::string& address, std::uint8_t channel_id);
  // Given up once `abandoned` (when given) holds while a piece waits for the device's answer.
  bool write(const std::uint8_t* data, std::uint16_t length, const IHardwareDevice::abandon_check& abandoned = nullptr);
  std::uint16_t read(std::uint8_t* buffer, std::uint16_t length);
  void stop();
  void deinit();

 private:
  // Runs the task on the delegate's thread and waits for it; never called from that thread.
  void perform(const std::function<void()>& task);
  void channel_data(std::vector<std::uint8_t> block);
  void channel_closed();

  std::shared_ptr<hvx::platform::bluetooth::classic_service> m_service;
  boost::asio::io_context m_run_loop;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_keep_alive;
  std::unique_ptr<hvx::platform::bluetooth::rfcomm_channel> m_rfcomm_channel;
  bool m_is_channel_open = false;
  std::deque<std::vector<std::uint8_t>> m_channel_data;
  std::size_t m_front_offset = 0;  // bytes of the oldest block already read
  std::condition_variable m_channel_data_cv;
  std::mutex m_channel_mutex;
  std::thread m_channel_thread;
  bool m_ended = false;
};

class BluetoothRFCOMM {
 public:
  // The size of one read: the original framework's constant, not the channel's MTU.
  static constexpr std::uint16_t read_size = 1017;

  explicit BluetoothRFCOMM(std::shared_ptr<hvx::platform::bluetooth::classic_service> service)
      : m_delegate(std::make_unique<BluetoothRfcommDelegate>(std::move(service))) {}
  ~BluetoothRFCOMM() { m_delegate->deinit(); }

  bool Connect(const std::string& address, std::uint8_t channel_id) { return m_delegate->connect(address, channel_id); }
  void Stop() { m_delegate->stop(); }
  std::uint16_t GetMTU() const { return read_size; }
  std::uint16_t Read(std::uint8_t* buffer, std::uint16_t length) { return m_delegate->read(buffer, length); }
  bool Write(const std::uint8_t* data, std::uint16_t length, const IHardwareDevice::abandon_check& abandoned = nullptr) {
    return m_delegate->write(data, length, abandoned);
  }

 private:
  std::unique_ptr<BluetoothRfcommDelegate> m_delegate;
};

class BluetoothDevice final : public HardwareDevice {
 public:
  BluetoothDevice(const std::string& path, const std::vector<std::uint8_t>& channels, int vid, int pid);
  // The same on a Bluetooth layer of the caller's choice (tests); the process's layer otherwise.
  BluetoothDevice(const std::string& path, const std::vector<std::uint8_t>& channels, int vid, int pid,
                  std::shared_ptr<hvx::platform::bluetooth::classic_service> service);
  ~BluetoothDevice() override;

  bool init() override;
  void deinit() override;
  void cleanup() override;
  DeviceBus bus() const override { return DeviceBus::BLUETOOTH; }
  std::uint16_t max_write_len() const override { return 512; }

 protected:
  bool writeInternal(const std::vector<std::uint8_t>& bytes) override;
  // The channel on the device bus gives a write up once its owner no longer waits for the device.
  bool writeInternalOrAbandon(const std::vector<std::uint8_t>& bytes, const abandon_check& abandoned) override;
  int read() override;

 private:
  std::unique_ptr<BluetoothRFCOMM> m_rfcomm;
  std::vector<std::uint8_t> m_channels;
  std::vector<std::uint8_t> m_read_buffer;
  std::shared_ptr<hvx::platform::bluetooth::classic_service> m_service;
};

}  // namespace hardware_device
