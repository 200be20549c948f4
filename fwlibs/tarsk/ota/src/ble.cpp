// The LE central on the platform's GATT central, and the LE OTA engine.
#include "tarsk/ble.hpp"

#include <algorithm>
#include <cstdio>

#include "common/util/fwu_clock.h"

#include "platform/bluetooth/bluetooth_service.hpp"
#include "tarsk/log.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {

namespace bt = hvx::platform::bluetooth;

namespace {
std::atomic<std::uint8_t> sequence_counter{0};

bool contains(const std::string& uuid, const char* part) {
  std::string upper = uuid;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(part) != std::string::npos;
}

Bytes bool_data(bool v) { return Bytes{static_cast<std::uint8_t>(v ? 1 : 0)}; }
}  // namespace

std::optional<Bytes> make_command_packet(std::uint8_t command, ByteView payload) {
  if (payload.size() > 65534) return std::nullopt;
  std::uint8_t old = sequence_counter.load(), next;
  do {
    next = static_cast<std::uint8_t>((old + 1) & 0x7F);
  } while (!sequence_counter.compare_exchange_weak(old, next));
  const auto length = static_cast<std::uint16_t>(payload.size() + 1);
  Bytes p{0x50, 0x41, 0x06, next, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), command};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::string ReceivePackage::text() const {
  std::string data;
  for (std::size_t i = 0; i < bData.size(); ++i) data += (i ? ", " : "") + std::to_string(bData[i]);
  return "ReceivePackage(u8_Type: " + std::to_string(u8_Type) + ", u8_Ctrl: " + std::to_string(u8_Ctrl) +
         ", u32_TimeStamp: " + std::to_string(u32_TimeStamp) + ", u16_Length: " + std::to_string(u16_Length) + ", bData: [" + data + "])";
}

// ---- the central ----

namespace {
// The platform's central is made once in the process, by the first BLECenter.
std::atomic<bool> platform_central_taken{false};
}  // namespace

// The delegate of one platform central; a central that was replaced is no longer heard.
class BLECenter::bridge final : public bt::central_delegate {
 public:
  bridge(BLECenter& c, int generation) : c_(c), generation_(generation) {}
  void on_state(bt::central_state state) override {
    if (!current()) return;
    c_.mBTPowerON = false;
    switch (state) {
      case bt::central_state::unknown: Log::write("CBCentralManagerStateUnknown"); break;
      case bt::central_state::resetting: Log::write("CBCentralManagerStateResetting"); break;
      case bt::central_state::unsupported: Log::write("CBCentralManagerStateUnsupported"); break;
      case bt::central_state::unauthorized: Log::write("CBCentralManagerStateUnauthorized"); break;
      case bt::central_state::powered_off:
        Log::write("CBCentralManagerStatePoweredOff");
        NotificationCenter::shared().post("bt_state_change", bool_data(false));
        // A new central, so that a scan or a connection can be asked of it once the adapter is
        // on again; one that reports the adapter still off is kept.
        if (!c_.m_replaced_while_off.exchange(true)) c_.replace_central();
        break;
      case bt::central_state::powered_on:
        Log::write("CBCentralManagerStatePoweredOn");
        c_.mBTPowerON = true;
        c_.m_replaced_while_off = false;
        NotificationCenter::shared().post("bt_state_change", bool_data(true));
        break;
    }
  }
  void on_discovered(const std::string& id, const std::string& name) override {
    if (!current()) return;
    Log::write("didDiscover : " + id + (name.empty() ? std::string() : " (" + name + ")"));
    {
      std::lock_guard lock(c_.m_mutex);
      c_.mBleDeviceLists.emplace(id, name);
    }
    NotificationCenter::shared().post("find_device", Bytes(id.begin(), id.end()));
  }
  void on_connected(const std::string& id) override {
    if (!current()) return;
    Log::write("didConnect :  " + id);
    bool added = false, two = false;
    {
      std::lock_guard lock(c_.m_mutex);
      if (!c_.mActiveDeviceList.count(id)) {
        c_.mActiveDeviceList[id] = {};
        added = true;
      }
      two = c_.mActiveDeviceList.size() == 2;
    }
    auto central = c_.central();
    if (added && central) central->discover_services(id, {});
    // Two headsets are all the engine serves: the scan ends whenever a connection report leaves
    // two active, a repeated one too (this platform has no peripheral manager whose advertising
    // would end with it).
    if (two && central) central->stop_scan();
    NotificationCenter::shared().post("bt_connect_change", bool_data(true));
  }
  void on_disconnected(const std::string& id) override {
    if (!current()) return;
    Log::write("didDisconnectPeripheral :  " + id);
    {
      std::lock_guard lock(c_.m_mutex);
      c_.mActiveDeviceList.erase(id);
    }
    NotificationCenter::shared().post("bt_connect_change", bool_data(false));
  }
  void on_connect_failed(const std::string& id) override {
    if (!current()) return;
    Log::write("didFailToConnectPeripheral :  " + id);
    NotificationCenter::shared().post("bt_connect_change", bool_data(false));
  }
  void on_services(const std::string& id, const std::vector<std::string>& services) override {
    if (!current()) return;
    auto central = c_.central();
    if (!central) return;
    for (const auto& s : services) central->discover_characteristics(id, s, {});
  }
  void on_characteristics(const std::string& id, const std::string&, const std::vector<bt::characteristic_info>& list) override {
    if (!current()) return;
    auto central = c_.central();
    for (const auto& ch : list) {
      bool found = false;
      {
        std::lock_guard lock(c_.m_mutex);
        auto it = c_.mActiveDeviceList.find(id);
        if (it == c_.mActiveDeviceList.end()) return;  // gone meanwhile
        if (contains(ch.uuid, "B511") && it->second.write_characteristic.empty()) {
          it->second.write_characteristic = ch.uuid;
          found = true;
        }
      }
      if (found) NotificationCenter::shared().post("communication_on", Bytes(id.begin(), id.end()));
      if (contains(ch.uuid, "B512") && central) central->set_notify(id, ch.uuid, true);
    }
  }
  void on_value(const std::string& id, const std::string&, const std::vector<std::uint8_t>& value) override {
    if (!current()) return;
    std::string text;
    char piece[4];
    for (auto b : value) {
      std::snprintf(piece, sizeof piece, "%02x ", b);
      text += piece;
    }
    Log::write("[" + format_date("YYYY-MM-dd HH:mm:ss.SSS", std::chrono::system_clock::now()) + "][" + id + "]RX : " + text);
    std::shared_ptr<BLECenterDelegate> d;
    {
      std::lock_guard lock(c_.m_mutex);
      d = c_.m_delegate.lock();
    }
    if (d) d->BLECenter_ReceiveDataWithTarDevUUID(id, value);
  }

 private:
  bool current() const { return c_.m_generation == generation_; }
  BLECenter& c_;
  const int generation_;
};

std::shared_ptr<BLECenter> BLECenter::shared() {
  static std::mutex m;
  static std::shared_ptr<BLECenter> center;
  std::lock_guard lock(m);
  if (!center) center = std::make_shared<BLECenter>(bt::shared_bluetooth_system());
  return center;
}

BLECenter::BLECenter(std::shared_ptr<bt::bluetooth_system> system) {
  if (!system || platform_central_taken.exchange(true)) return;
  m_system = std::move(system);
  m_bridge = std::make_unique<bridge>(*this, 0);
  mCentralManager = m_system->make_central(*m_bridge);
}

BLECenter::~BLECenter() {
  cancel_stop_timer();
  std::shared_ptr<bt::gatt_central> central;
  {
    std::lock_guard lock(m_mutex);
    central = std::move(mCentralManager);
  }
  if (central) central->close();
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(m_retired_mutex);
    retired = std::move(m_retired);
  }
  for (auto& t : retired)
    if (t.joinable()) t.join();
  central.reset();
  m_bridge.reset();
}

std::shared_ptr<bt::gatt_central> BLECenter::central() const {
  std::lock_guard lock(m_mutex);
  return mCentralManager;
}

bool BLECenter::has_central() const { return central() != nullptr; }

void BLECenter::replace_central() {
  if (!m_system) return;
  // The old central is no longer heard from here on, and the new one is from its first report.
  const int next = ++m_generation;
  auto next_bridge = std::make_unique<bridge>(*this, next);
  std::shared_ptr<bt::gatt_central> fresh = m_system->make_central(*next_bridge);
  std::shared_ptr<bt::gatt_central> old;
  std::unique_ptr<bridge> old_bridge;
  {
    std::lock_guard lock(m_mutex);
    old = std::exchange(mCentralManager, std::move(fresh));
    old_bridge = std::exchange(m_bridge, std::move(next_bridge));
  }
  std::lock_guard lock(m_retired_mutex);
  m_retired.emplace_back([old = std::move(old), b = std::move(old_bridge)]() mutable {
    if (old) old->close();
    old.reset();
    b.reset();
  });
}

void BLECenter::set_delegate(std::weak_ptr<BLECenterDelegate> d) {
  std::lock_guard lock(m_mutex);
  m_delegate = std::move(d);
}

void BLECenter::scan(const std::vector<std::string>& services, std::optional<std::chrono::milliseconds> duration) {
  auto c = central();
  if (!c) return;
  cancel_stop_timer();
  c->scan(services);
  if (!duration) return;
  std::lock_guard lock(m_timer_mutex);
  const std::uint64_t arming = ++m_timer_arming;
  stopScanTimer = std::thread([this, arming, deadline = hvx::fwu::clock::deadline_after(*duration)] {
    std::unique_lock lock(m_timer_mutex);
    if (m_timer_cv.wait_until(lock, deadline, [&] { return m_timer_arming != arming; })) return;  // cancelled
    lock.unlock();
    timerStopScanBLEProc();
  });
}

void BLECenter::cancel_stop_timer() {
  std::thread timer;
  {
    std::lock_guard lock(m_timer_mutex);
    ++m_timer_arming;
    timer = std::move(stopScanTimer);
  }
  m_timer_cv.notify_all();
  if (timer.joinable() && timer.get_id() != std::this_thread::get_id()) timer.join();
  if (timer.joinable()) timer.detach();
}

void BLECenter::timerStopScanBLEProc() {
  Log::write("stopScan");
  if (auto c = central()) c->stop_scan();
}

void BLECenter::connect(const std::string& id) {
  if (auto c = central()) c->connect(id);
}

std::vector<std::string> BLECenter::discovered() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> ids;
  for (const auto& [id, name] : mBleDeviceLists) ids.push_back(id);
  return ids;
}

std::size_t BLECenter::active_count() const {
  std::lock_guard lock(m_mutex);
  return mActiveDeviceList.size();
}

bool BLECenter::has_write_characteristic(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  auto it = mActiveDeviceList.find(id);
  return it != mActiveDeviceList.end() && !it->second.write_characteristic.empty();
}

bool BLECenter::write(const std::string& id, ByteView bytes) {
  std::string characteristic;
  std::shared_ptr<bt::gatt_central> c;
  {
    std::lock_guard lock(m_mutex);
    auto it = mActiveDeviceList.find(id);
    if (it == mActiveDeviceList.end() || it->second.write_characteristic.empty()) return false;
    characteristic = it->second.write_characteristic;
    c = mCentralManager;
  }
  return c && c->write_without_response(id, characteristic, bytes);
}

// ---- the engine ----

std::shared_ptr<DevObjBLE> DevObjBLE::make(std::shared_ptr<BLECenter> center) {
  std::shared_ptr<DevObjBLE> e(new DevObjBLE);
  e->mBLECenter = center ? std::move(center) : BLECenter::shared();
  e->mBLECenter->set_delegate(e);
  std::weak_ptr<DevObjBLE> weak = e;
  NotificationCenter::shared().add("bt_state_change", e.get(), [weak](const Bytes& d) {
    if (auto self = weak.lock()) self->BTPowerOnNotification(d);
  });
  NotificationCenter::shared().add("bt_connect_change", e.get(), [weak](const Bytes& d) {
    if (auto self = weak.lock()) self->BTConnectStateChangeWithNotification(d);
  });
  return e;
}

DevObjBLE::~DevObjBLE() {
  NotificationCenter::shared().remove(this);
  stop();
}

void DevObjBLE::stop() {
  bKeep = false;
  std::lock_guard lock(m_threads_mutex);
  if (sendThread.joinable() && sendThread.get_id() != std::this_thread::get_id()) sendThread.join();
  if (receiveThread.joinable() && receiveThread.get_id() != std::this_thread::get_id()) receiveThread.join();
  if (sendThread.joinable()) sendThread.detach();
  if (receiveThread.joinable()) receiveThread.detach();
}

void DevObjBLE::send_package(const std::string& id, const Bytes& packet, const std::string& name, const Bytes& extra) {
  if (packet.size() < 7) return;
  Log::write(name + " : " + bytes_to_hex_string(packet, "-"));
  unsendQueue.push(BleDataPackage{std::chrono::system_clock::now(), id, packet, packet[2], static_cast<std::uint8_t>(packet[3] & 0x7F), extra});
}

void DevObjBLE::BLECenter_ReceiveDataWithTarDevUUID(const std::string& id, const Bytes& bytes) { receiveQueue.push({id, bytes}); }

void DevObjBLE::BTConnectStateChangeWithNotification(const Bytes& data) {
  if (data.empty()) return;  // no "isConnected"
  bKeep = mBLECenter->active_count() > 0;
  std::lock_guard lock(m_threads_mutex);
  if (data[0]) {
    // A thread starts only when none runs; a handle is dropped only once its thread has ended.
    if (!m_receive_running) {
      if (receiveThread.joinable()) receiveThread.join();
      m_receive_running = true;
      receiveThread = std::thread([self = shared_from_this()] { self->popReceiveData(); });
    }
    if (!m_send_running) {
      if (sendThread.joinable()) sendThread.join();
      m_send_running = true;
      sendThread = std::thread([self = shared_from_this()] { self->popSendData(); });
    }
  }
}

void DevObjBLE::BTPowerOnNotification(const Bytes& data) {
  if (data.empty()) return;  // no "isOn"
  if (data[0]) bKeep = false;
  // Powered off: the threads keep running on their own loops; their handles stay until they end.
}

void DevObjBLE::popSendData() {
  while (bKeep) {
    auto p = unsendQueue.pop();
    if (!p) {
      sleep_ms(1);
      continue;
    }
    // Among the sent before it is written: an answer that comes at once finds its request.
    const std::uint8_t command = p->pbData.size() > 6 ? p->pbData[6] : 0;
    sentQueue.push(*p);
    if (mBLECenter->write(p->strUUID, p->pbData)) Log::write(p->strUUID + " TX : " + bytes_to_hex_string(p->pbData, "-"));
    if (command != 0x37)
      (void)waitSemaphore.try_acquire_until(hvx::fwu::clock::deadline_after(std::chrono::milliseconds(waitEventTimeout)));
  }
  m_send_running = false;
}

void DevObjBLE::popReceiveData() {
  std::map<std::string, Bytes> carry;
  while (bKeep) {
    auto r = receiveQueue.pop();
    if (!r) {
      sleep_ms(5);
      continue;
    }
    if (delegate) delegate->receiveDataWithTargUUID(r->strUUID, r->pbData);
    Bytes buffer;
    if (auto it = carry.find(r->strUUID); it != carry.end()) {
      buffer = std::move(it->second);
      carry.erase(it);
    }
    buffer.insert(buffer.end(), r->pbData.begin(), r->pbData.end());
    if (buffer.size() < 2) continue;
    std::size_t i = 0;
    while (i + 1 < buffer.size()) {
      if (!(buffer[i] == 0x50 && buffer[i + 1] == 0x49)) {
        ++i;
        continue;
      }
      if (buffer.size() - i < 10) {
        carry[r->strUUID] = Bytes(buffer.begin() + static_cast<long>(i), buffer.end());
        break;
      }
      ReceivePackage header;
      header.u8_Type = buffer[i + 2];
      header.u8_Ctrl = buffer[i + 3];
      header.u32_TimeStamp = bytes_to_uint32(ByteView(buffer.data() + i + 4, 4));
      header.u16_Length = bytes_to_uint16(ByteView(buffer.data() + i + 8, 2));
      const std::size_t size = 10 + static_cast<std::size_t>(header.u16_Length);
      if (buffer.size() - i < size) {
        carry[r->strUUID] = Bytes(buffer.begin() + static_cast<long>(i), buffer.end());
        break;
      }
      header.bData.assign(buffer.begin() + static_cast<long>(i + 10), buffer.begin() + static_cast<long>(i + size));
      const Bytes& payload = header.bData;
      Log::write(r->strUUID + " parseResPacket " + header.text());
      // Pairing with the oldest requests sent.
      while (payload.size() >= 2) {
        auto p = sentQueue.pop();
        if (!p) break;
        const bool answered = header.u8_Type != 1 || (payload[1] & 0x7F) == p->bTransID;
        if (!answered) {
          if (std::chrono::system_clock::now() - p->start < std::chrono::seconds(20)) unsendQueue.push(*p);
          continue;
        }
        if (payload.size() > 2 && payload[2] == 1) break;
        if (payload.size() >= 3) handle_frame(*p, header, payload);
        const std::uint8_t command = p->pbData.size() > 6 ? p->pbData[6] : 0;
        if (!(command == 0x24 && !(OTAStatus & 0x08) && !(OTAStatus & 0x20))) waitSemaphore.release();
        break;
      }
      if (header.u8_Type == 6 && payload.size() >= 2) handle_frame(std::nullopt, header, payload);
      i += size;
    }
  }
  m_receive_running = false;
}

void DevObjBLE::step_done() {
  if (bWaitWriteOTA.exchange(false)) waitWriteOTASemaphore.release();
}

void DevObjBLE::handle_frame(const std::optional<BleDataPackage>& package, const ReceivePackage& header, const Bytes& payload) {
  if (header.u8_Type == 6) {
    if (payload.size() < 2) return;
    const std::uint8_t code = payload[0], status = payload[1];
    if (code == 0x39) {
      if (status == 0)
        OTAStatus |= 0x10;
      else
        OTAStatus &= static_cast<std::uint8_t>(~0x10);
    } else if (code == 0x30) {
      if (status == 0) OTAStatus |= 0x01;
    } else {
      return;
    }
    step_done();
    return;
  }
  if (header.u8_Type != 1 || !package || payload.size() < 3 || payload[0] != 6) return;
  handle_response(*package, payload[2], Bytes(payload.begin() + 3, payload.end()));
}

void DevObjBLE::handle_response(const BleDataPackage& p, std::uint8_t status, const Bytes& data) {
  const std::uint8_t command = p.pbData.size() > 6 ? p.pbData[6] : 0;
  const std::string& id = p.strUUID;
  auto line = [&](const char* prefix, bool with_data, const char* gap = " ") {
    Log::write(std::string(prefix) + id + (with_data ? gap + bytes_to_hex_string(data, "-") : std::string()));
  };
  auto request_u32 = [&](std::size_t at) { return p.pbData.size() >= at + 4 ? bytes_to_uint32(ByteView(p.pbData.data() + at, 4)) : 0u; };
  switch (command) {
    case 0x23: {
      Log::write("CMD_STORAGE_READ  " + id + " " + id + " " + bytes_to_hex_string(data, "-"));
      if (status == 0) {
        Bytes extra = p.pbData.size() >= 12 ? Bytes(p.pbData.begin() + 8, p.pbData.begin() + 12) : Bytes{};
        if (auto packet = make_command_packet(0x24)) send_package(id, *packet, "MORE_FRAME", extra);
      } else if (request_u32(8) == 0x4001CEE0 && delegate) {
        delegate->receivePartNoWithTargUUID(id, status, 0xFF);
      }
      return;
    }
    case 0x24: {
      line("CMD_MORE_FRAME ", true);
      if (p.pbExtraInfo.size() < 4) return;
      const std::uint32_t address = bytes_to_uint32(p.pbExtraInfo);
      std::uint8_t part = 0xFF;
      if (address == 0x4001CEEC) {
        if (data.size() == 4) part = data[0];
      } else if (address == 0x4001CEE0) {
        if (data.size() == 4) part = static_cast<std::uint8_t>((bytes_to_uint32(data) >> 5) & 0xFF);
      } else {
        return;
      }
      if (delegate) delegate->receivePartNoWithTargUUID(id, status, part);
      return;
    }
    case 0x30:
      line("CMD_OTA_MODE  ", false);
      if (p.pbData.size() > 7 && p.pbData[7] == 1 && status == 0) OTAStatus |= 0x01;
      step_done();
      return;
    case 0x31: {
      line("CMD_GET_BATTERY  ", true);
      std::vector<int> battery{0, 0};
      if (data.size() == 4) battery = {bytes_to_uint16(data), bytes_to_uint16(ByteView(data.data() + 2, 2))};
      if (delegate) delegate->receiveRemoteBatteryWithTargUUID(id, status, battery);
      return;
    }
    case 0x33:
      line("CMD_GET_GRS_STATUS  ", false);
      if (delegate) delegate->receiveGRSStatusWithTargUUID(id, status, data.size() == 1 ? data[0] : 4);
      return;
    case 0x34: {
      line("CMD_GET_IMAGE_VERSION ", true, "  ");
      if (data.size() != 6) return;
      is267 = data[0] == 1;
      is279 = data[0] == 2;
      is281 = data[0] != 1 && data[0] != 2;
      const std::string version = dotted_decimal_string(data);
      read_part_number(id);
      if (delegate) delegate->receiveCodeVersionWithTargUUID(id, status, p.pbData.size() >= 10 ? Bytes(p.pbData.begin() + 8, p.pbData.begin() + 10) : Bytes{}, version);
      return;
    }
    case 0x35:
      line("CMD_ERASE_LOAD_REGION  ", false);
      if (status == 0) OTAStatus |= 0x02;
      step_done();
      return;
    case 0x36:
      line("CMD_SET_LOAD_INFO  ", false);
      if (status == 0) OTAStatus |= 0x04;
      step_done();
      return;
    case 0x37: {
      line("CMD_LOAD_MORE  ", false);
      if (status == 0)
        OTAStatus |= 0x08;
      else
        OTAStatus &= static_cast<std::uint8_t>(~0x08);
      if (!bWaitWriteOTA) return;
      long long index;
      {
        std::lock_guard lock(AccessOTABufferqueue);
        index = ++bufIndex;
      }
      waitWriteOTALoadMore.release();
      if (index == 3 && (OTAStatus & 0x20)) {
        bWaitWriteOTA = false;
        waitWriteOTASemaphore.release();
      }
      return;
    }
    case 0x38:
      line("CMD_CALC_LOAD_REGION_CRC  ", true);
      if (status == 0 && data.size() == 2)
        crcFromDevice = bytes_to_uint16(data);
      else
        OTAStatus &= static_cast<std::uint8_t>(~0x08);
      step_done();
      return;
    case 0x39:
      line("CMD_UPDATE  ", false);
      if (status == 0)
        OTAStatus |= 0x10;
      else
        OTAStatus &= static_cast<std::uint8_t>(~0x10);
      step_done();
      return;
    case 0x3D:
      line("CMD_CALC_LOAD_REGION_CRC32  ", true);
      if (status == 0 && data.size() == 4)
        crc32FromDevice = bytes_to_uint32(data);
      else
        OTAStatus &= static_cast<std::uint8_t>(~0x08);
      step_done();
      return;
    default:
      return;
  }
}

void DevObjBLE::read_part_number(const std::string& id) {
  const std::uint32_t address = is281 ? 0x4001CEEC : 0x4001CEE0;
  Bytes payload{0x00};
  for (auto b : uint32_to_bytes(address)) payload.push_back(b);
  for (auto b : uint32_to_bytes(4)) payload.push_back(b);
  if (auto packet = make_command_packet(0x23, payload)) send_package(id, *packet, "ACCRESS_STORAGE");
}

}  // namespace tarsk
