// The Bluetooth LE side of libtarsk: the packet builder with its process-wide sequence, the
// received frame record, the central (`BLECenter`, on the platform's GATT central) and the LE OTA
// engine (`DevObjBLE`) with its send and receive threads and its response handling. No exported
// function drives it; a caller queues requests with send_package and reads the reports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "tarsk/bytes.hpp"

namespace hvx::platform::bluetooth {
class gatt_central;
class bluetooth_system;
}  // namespace hvx::platform::bluetooth

namespace tarsk {

// 50 41 06, the next sequence number of the process (1, 2, ... 127, 0, ...), the length
// (payload + 1, little-endian), the command, the payload; a payload over 65534 bytes is refused
// (nothing, and the sequence does not advance).
std::optional<Bytes> make_command_packet(std::uint8_t command, ByteView payload = {});

struct ReceivePackage {
  std::uint8_t u8_Type = 0;
  std::uint8_t u8_Ctrl = 0;
  std::uint32_t u32_TimeStamp = 0;
  std::uint16_t u16_Length = 0;
  Bytes bData;
  std::string text() const;
};

struct BleDataPackage {
  std::chrono::system_clock::time_point start;
  std::string strUUID;
  Bytes pbData;
  std::uint8_t bCmdType = 0;
  std::uint8_t bTransID = 0;
  Bytes pbExtraInfo;
};

template <class T>
class Queue {
 public:
  bool empty() const {
    std::lock_guard lock(dq);
    return array.empty();
  }
  void push(T v) {
    std::lock_guard lock(dq);
    array.push_back(std::move(v));
  }
  std::optional<T> pop() {
    std::lock_guard lock(dq);
    if (array.empty()) return std::nullopt;
    T v = std::move(array.front());
    array.pop_front();
    return v;
  }
  std::size_t size() const {
    std::lock_guard lock(dq);
    return array.size();
  }

 private:
  mutable std::mutex dq;
  std::deque<T> array;
};

// The engine's reports; each defaults to nothing.
class DevObjBLEDelegate {
 public:
  virtual ~DevObjBLEDelegate() = default;
  virtual void receiveDataWithTargUUID(const std::string&, const Bytes&) {}
  virtual void receiveCodeVersionWithTargUUID(const std::string&, std::uint8_t, const Bytes&, const std::string&) {}
  virtual void receiveRemoteBatteryWithTargUUID(const std::string&, std::uint8_t, const std::vector<int>&) {}
  virtual void receiveGRSStatusWithTargUUID(const std::string&, std::uint8_t, std::uint8_t) {}
  virtual void receivePartNoWithTargUUID(const std::string&, std::uint8_t, std::uint8_t) {}
};

class BLECenterDelegate {
 public:
  virtual ~BLECenterDelegate() = default;
  virtual void BLECenter_ReceiveDataWithTarDevUUID(const std::string& id, const Bytes& bytes) = 0;
};

// The process's LE central. The first one of the process makes the platform's central, whose
// delegate calls run on its own serial queue; a later one has none (`has_central` is false) and
// does nothing. It posts "bt_state_change" (data {isOn}), "find_device" (data: the device id's
// bytes), "bt_connect_change" (data {isConnected}) and "communication_on" (data: the device id's
// bytes). Scanning stops by itself whenever a connection report leaves two headsets connected;
// a powered-off report replaces the platform's central by a new one (once until the adapter is
// reported on again).
class BLECenter {
 public:
  static std::shared_ptr<BLECenter> shared();
  explicit BLECenter(std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> system);
  ~BLECenter();
  BLECenter(const BLECenter&) = delete;
  BLECenter& operator=(const BLECenter&) = delete;

  void set_delegate(std::weak_ptr<BLECenterDelegate> d);
  // Scans for peripherals offering any of the services (none: every one); each one heard joins
  // the discovered ones and is posted as "find_device". With a duration, the scan-stop timer
  // ends the scan then.
  void scan(const std::vector<std::string>& services = {}, std::optional<std::chrono::milliseconds> duration = std::nullopt);
  // The scan-stop timer's action: "stopScan" and the scan ends; nothing without a central.
  void timerStopScanBLEProc();
  // Asks the platform to connect to a peripheral (one of the discovered ones, say).
  void connect(const std::string& id);
  // The ids of every peripheral heard, never pruned.
  std::vector<std::string> discovered() const;
  bool has_central() const;
  // How many devices are connected now.
  std::size_t active_count() const;
  bool write(const std::string& id, ByteView bytes);
  bool has_write_characteristic(const std::string& id) const;

  class bridge;  // internal

 private:
  friend class bridge;
  struct BLEDevice {
    std::string write_characteristic;
  };
  std::shared_ptr<hvx::platform::bluetooth::gatt_central> central() const;
  // A new platform central in place of the one that reported the adapter off; the old one is
  // closed on a thread of its own, since its report is still running.
  void replace_central();
  void cancel_stop_timer();

  mutable std::mutex m_mutex;
  std::map<std::string, BLEDevice> mActiveDeviceList;
  std::map<std::string, std::string> mBleDeviceLists;  // id to the name it gave
  std::weak_ptr<BLECenterDelegate> m_delegate;
  std::atomic<bool> mBTPowerON{false};
  std::shared_ptr<hvx::platform::bluetooth::bluetooth_system> m_system;
  std::unique_ptr<bridge> m_bridge;
  std::shared_ptr<hvx::platform::bluetooth::gatt_central> mCentralManager;
  std::atomic<int> m_generation{0};
  std::atomic<bool> m_replaced_while_off{false};
  std::mutex m_retired_mutex;
  std::vector<std::thread> m_retired;
  // stopScanTimer: armed by a scan with a duration.
  std::mutex m_timer_mutex;
  std::condition_variable m_timer_cv;
  std::uint64_t m_timer_arming = 0;
  std::thread stopScanTimer;
};

class DevObjBLE : public BLECenterDelegate, public std::enable_shared_from_this<DevObjBLE> {
 public:
  // Made shared: it registers itself with the central and the notification centre.
  static std::shared_ptr<DevObjBLE> make(std::shared_ptr<BLECenter> center = nullptr);
  ~DevObjBLE() override;

  std::shared_ptr<DevObjBLEDelegate> delegate;
  std::shared_ptr<BLECenter> mBLECenter;
  long long waitEventTimeout = 3000;
  long long OTATimeout = 10000;
  long long UpdateTimeout = 20000;
  Queue<BleDataPackage> unsendQueue;
  Queue<BleDataPackage> sentQueue;
  struct ReceiveData {
    std::string strUUID;
    Bytes pbData;
  };
  Queue<ReceiveData> receiveQueue;
  std::counting_semaphore<1 << 20> waitSemaphore{0};
  std::atomic<bool> bKeep{false};
  std::atomic<bool> is267{false}, is279{false}, is281{false};
  std::mutex AccessOTABufferqueue;
  std::counting_semaphore<1 << 20> waitWriteOTASemaphore{0};
  long long bufCount = 3;
  long long bufIndex = 3;
  std::counting_semaphore<1 << 20> waitWriteOTALoadMore{2};
  std::atomic<bool> bWaitWriteOTA{false};
  std::atomic<std::uint8_t> OTAStatus{0};
  std::atomic<std::uint16_t> crcFromDevice{0xFFFF};
  std::atomic<std::uint32_t> crc32FromDevice{0xFFFFFFFF};

  void send_package(const std::string& id, const Bytes& packet, const std::string& name, const Bytes& extra = {});
  void BLECenter_ReceiveDataWithTarDevUUID(const std::string& id, const Bytes& bytes) override;
  void BTPowerOnNotification(const Bytes& data);
  void BTConnectStateChangeWithNotification(const Bytes& data);
  void handle_frame(const std::optional<BleDataPackage>& package, const ReceivePackage& header, const Bytes& payload);
  void read_part_number(const std::string& id);
  // How many of the two worker threads run now.
  int running_threads() const { return m_send_running.load() + m_receive_running.load(); }
  // Stops both loops and waits for their threads.
  void stop();

 private:
  DevObjBLE() = default;
  void popSendData();
  void popReceiveData();
  void handle_response(const BleDataPackage& package, std::uint8_t status, const Bytes& data);
  void step_done();
  std::mutex m_threads_mutex;
  std::thread sendThread;
  std::thread receiveThread;
  std::atomic<bool> m_send_running{false};
  std::atomic<bool> m_receive_running{false};
};

}  // namespace tarsk
