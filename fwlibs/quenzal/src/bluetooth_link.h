// The Bluetooth path: one worker thread per headset address that runs the channel's lookups,
// connection and disconnection on its own run loop (an io_context), the RFCOMM socket whose
// received bytes reach the transport's reader through a byte FIFO, and the link the transport
// holds, which finds the headset's channel and connects it. The platform's channel takes writes
// and delivers received blocks on any thread, so a write runs on its caller and a block goes into
// the FIFO from the delivery thread, each without a hand-off to the worker and back.
#pragma once

#include <boost/asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "pipe.h"
#include "timers.h"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace quenzal {

namespace BluetoothExceptionBase {
class BluetoothException : public std::exception {
 public:
  explicit BluetoothException(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};
}  // namespace BluetoothExceptionBase

class BluetoothWorkerBase {
 public:
  static BluetoothWorkerBase& getInstance(const std::string& address);

  // The RFCOMM channel of the headset's serial-port record, -1 when it has none.
  int getRFCOMMChannelID(const std::string& address);
  // 0 once the channel is open; the received bytes go into `pipe`.
  int connectDevice(const std::string& address, int channel, pipe_t* pipe);
  // 0 once every piece (at most the channel's MTU) was written.
  int writeAsync(const std::uint8_t* data, std::uint16_t length, const std::string& address);
  void disconnectFromDevice(const std::string& address);

  // Not used by the update flow: a device inquiry that pushes each connected device into
  // `pipe` as one 267-byte record (address at 0, name or address at 19) and releases its
  // producer handle at the end, then calls `on_complete` (a DiscoveryFinisher); a reconnect of
  // a known device; a one-second run of the caller's run loop.
  static constexpr std::size_t inquiry_record_size = 267;
  void inquireWithPipe(pipe_t* pipe, std::function<void()> on_complete = nullptr);
  int connectbt(const std::string& address);
  void startrunloop();

 private:
  void deviceInquiryDeviceFound(const hvx::platform::bluetooth::classic_device_ptr& device);
  void deviceInquiryComplete();
  BluetoothWorkerBase();
  template <class Task>
  void run_task(Task task);
  void getRFCOMMChannelIDTask(const std::string& address);
  void connectDeviceTask(const std::string& address, int channel, pipe_t* pipe);
  void writeAsyncTask(const std::uint8_t* data, std::uint16_t length);
  void disconnectFromDeviceTask();
  void rfcommChannelData(std::vector<std::uint8_t> block);

  struct BluetoothDeviceResourcesBase {
    hvx::platform::bluetooth::classic_device_ptr device;
    std::unique_ptr<hvx::platform::bluetooth::rfcomm_channel> channel;
    pipe_producer_t* producer = nullptr;
  };

  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_keep_alive;
  std::thread worker;
  std::unique_ptr<BluetoothDeviceResourcesBase> res;
  pipe_producer_t* inquiryProducer = nullptr;
  std::mutex sdpLock, connectLock, deviceLock, writeLock;
  // The connection's producer handle as the platform's delivery thread pushes received blocks
  // with it: under a lock of its own, which no write holds while it waits for the channel.
  std::mutex dataLock;
  pipe_producer_t* dataProducer = nullptr;
  int connectResult = 0;
  int lastChannelID = -1;
  int writeResult = 0;
};

// The inquiry's delegate for a caller that pumps its run loop while the inquiry runs: the
// inquiry's end stops the current pump.
class DiscoveryFinisher {
 public:
  void deviceInquiryComplete() { stop_main_queue(); }
  std::function<void()> as_completion() {
    return [this] { deviceInquiryComplete(); };
  }
};

class RfcommSocket {
 public:
  RfcommSocket(std::string address, int channel);  // throws for a channel id of 0 or less
  ~RfcommSocket();
  void connect();                                  // throws "Cannot connect"
  std::size_t read(std::uint8_t* buffer, std::size_t count);  // 0: the connection ended
  void write(const std::uint8_t* data, std::size_t count);
  void close();

 private:
  std::string m_address;
  int m_channel;
  pipe_consumer_t* m_consumer = nullptr;
};

class BluetoothLink {
 public:
  static constexpr std::size_t read_size = 50;
  // The zeroed bytes past a read, so that handlers' fixed offsets stay inside the buffer.
  static constexpr std::size_t read_margin = 64;
  BluetoothLink(std::string name, std::string address);
  ~BluetoothLink();
  bool connect();
  int send(const std::uint8_t* frame, std::size_t length);
  // The bytes read (up to 50) into the link's buffer, or null with `count` untouched.
  const std::uint8_t* read(int& count);
  int close();

 private:
  bool try_channel(int channel, const char* shown);

  std::string m_name;
  std::string m_address;
  int m_channel = -1;
  // The read buffer, with its zeroed margin past the 50 bytes.
  std::uint8_t m_read_buffer[read_size + read_margin] = {};
  std::uint8_t m_write_buffer[1024] = {};
  std::mutex m_mutex;
  std::shared_ptr<RfcommSocket> m_socket;
};

}  // namespace quenzal
