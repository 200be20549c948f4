// The OTA command engine: requests, their waits and judgements, the response intake of both
// links, the chip reads and the image write flow.
#include <algorithm>
#include <cstdio>

#include "common/util/fwu_clock.h"
#include "tarsk/checksums.hpp"
#include "tarsk/log.hpp"
#include "tarsk/utils.hpp"
#include "tarsk/ota.hpp"

namespace tarsk {
namespace {

constexpr std::uint32_t chip_id_address = 0x4001E688;

Bytes pa_packet(std::uint8_t command, ByteView payload) {
  Bytes p{0x50, 0x41, 0x06, 0x00};
  const auto length = static_cast<std::uint16_t>(payload.size() + 1);
  p.push_back(static_cast<std::uint8_t>(length));
  p.push_back(static_cast<std::uint8_t>(length >> 8));
  p.push_back(command);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

void log_delivery(const char* label, ByteView b) {
  Log::write(std::string(label) + std::to_string(b.size()) + " bytes) =\n[" + hex_bytes(b) + "]");
}

Bytes le32(std::uint32_t v) { return uint32_to_bytes(v); }

}  // namespace

DeviceObj::DeviceObj() = default;

DeviceObj::~DeviceObj() { NotificationCenter::shared().remove(this); }

std::size_t DeviceObj::block_size() const {
  if (_isSPP) return 236;
  if (_bleMode == BLEMode::HID && _hid) return static_cast<std::size_t>(std::max<long long>(1, _hid->_block_size));
  return 100;
}

void DeviceObj::attachHID(const std::shared_ptr<HID1>& hid) {
  _bleMode = BLEMode::HID;
  _hid = hid;
  _isSPP = false;
  rbParser.reset();
  std::weak_ptr<DeviceObj> weak = weak_from_this();
  NotificationCenter::shared().add("HIDDeviceDataReceived", this, [weak](const Bytes& data) {
    if (auto self = weak.lock()) self->hidReadData(data);
  });
}

void DeviceObj::attachSPP(const std::shared_ptr<MacdevSPP>& spp) {
  _bleMode = BLEMode::HID;
  _spp = spp;
  _isSPP = true;
  std::weak_ptr<DeviceObj> weak = weak_from_this();
  NotificationCenter::shared().add("SPPDeviceDataReceived", this, [weak](const Bytes& data) {
    if (auto self = weak.lock()) self->sppReadData(data);
  });
}

void DeviceObj::stop_observing() { NotificationCenter::shared().remove(this); }

bool DeviceObj::link_up() const {
  if (_isSPP) return _spp && _spp->_isConnected;
  return _hid && _hid->_isConnected;
}

void DeviceObj::sppReadData(const Bytes& d) {
  log_delivery("Received Input:(", d);
  auto e = rbParser.last_expectation();
  if (!e) {
    log_delivery("Received Unknown Data:(", d);
    semaphore.release();
    return;
  }
  if (d.size() < 14) {
    if (_is_long_data.exchange(false))
      e->append_result(d);
    else
      e->set_result(d);
  } else {
    _is_long_data = true;
    e->append_result(d);
  }
  e->IS_OK.store(true, std::memory_order_release);
  e->RES_OK.store(true, std::memory_order_release);
  semaphore.release();
}

void DeviceObj::hidReadData(const Bytes& r) {
  log_delivery("Received Input:(", r);
  if (r.empty()) return;
  auto hid = _hid;
  if (!hid || r.size() < 2 || hid->_header.size() < 2 || r[0] != hid->_header[0] || r[1] != hid->_header[1]) {
    semaphore.release();
    return;
  }
  auto e = rbParser.last_expectation();
  const bool form_b = hid->_header[0] == 0x01 && hid->_header[1] == 0x11;
  // The payload: start and length, or none; a length that runs past the report is no payload.
  std::size_t start = 0, length = 0;
  bool known = true;
  if (!form_b) {
    if (r.size() < 3) known = false;
    else {
      start = 3;
      length = r[2];
    }
  } else if (r.size() >= 6 && r[4] == 0) {
    start = 6;
    length = 3;
  } else if (r.size() >= 8 && r[4] == hid->_featureIdx) {
    if (r[5] == 0x1F) return;  // our own command's echo: dropped without a signal
    start = 8;
    length = r[7];
  } else {
    length = 0;
    start = r.size();
  }
  const bool long_data = known && length == 61 && !(form_b && r[4] == 0);
  if (!known || start + (long_data ? 61 : length) > r.size() || !e) {
    log_delivery("Received Unknown Data:(", r);
    return;
  }
  if (long_data) {
    _is_long_data = true;
    e->append_result(ByteView(r.data() + start, 61));
    e->IS_OK.store(true, std::memory_order_release);
    e->RES_OK.store(true, std::memory_order_release);
    semaphore.release();
    return;
  }
  const ByteView payload(r.data() + start, length);
  if (_is_long_data.exchange(false)) {
    e->append_result(payload);
  } else {
    if (form_b) {
      if (r[4] == 0 && r.size() > 5 && r[5] == 0x0F) {
        char text[48];
        std::snprintf(text, sizeof text, "iRoot, FeatureIdx = %02X", payload.empty() ? 0 : payload[0]);
        Log::write(text);
      } else if (!(payload.size() >= 2 && payload[0] == 0x50 && payload[1] == 0x49)) {
        log_delivery("Received Unknown Data:(", payload);
        return;
      }
    }
    e->set_result(Bytes(payload.begin(), payload.end()));
  }
  e->IS_OK.store(true, std::memory_order_release);
  e->RES_OK.store(true, std::memory_order_release);
  log_delivery("Received AW Data:(", e->result());
  semaphore.release();
}

bool DeviceObj::send_packet(Bytes packet, const std::string& name) {
  if (packet.size() >= 5 && packet[0] == 0x50 && packet[1] == 0x41 && packet[3] == 0) {
    _transmission = _transmission + 1 < 0x81 ? static_cast<std::uint8_t>(_transmission + 1) : 1;
    packet[3] = _transmission;
  }
  if (_isSPP) {
    auto spp = _spp;
    if (spp && spp->_isConnected)
      spp->write(packet, name);
    else
      stop_observing();
  } else {
    auto hid = _hid;
    if (hid && hid->_isConnected)
      hid->send_command(packet);
    else
      stop_observing();
  }
  return true;
}

bool DeviceObj::wait(const ResReadInfoPtr& e, long long idle_ms) {
  while (link_up() && !e->IS_OK.load(std::memory_order_acquire)) {
    if (!semaphore.try_acquire_until(hvx::fwu::clock::deadline_after(std::chrono::milliseconds(idle_ms)))) break;
  }
  // Deliveries counted while nobody waited must not wake the next request early.
  while (semaphore.try_acquire()) {
  }
  return link_up();
}

void DeviceObj::check_hfp(const ResReadInfoPtr& e) {
  Bytes r = e->result();
  if (link_up() && r.size() > 12 && r[12] == 0xFD) throw ZVError(ErrorKind::HFP, "HFP");
}

void DeviceObj::poll_ok(const ResReadInfoPtr& e, long long ms) {
  while (ms-- > 0 && !e->IS_OK.load(std::memory_order_acquire)) sleep_ms(1);
}

bool DeviceObj::send_OTA_CMD_STORAGE(std::uint32_t address, std::uint32_t length, bool write, bool flag) {
  char line[96];
  std::snprintf(line, sizeof line, "send_OTA_CMD_STORAGE, addr=0x%x, len=%u(0x%x)", address, length, length);
  Log::write(line);
  if (address % 4 != 0) throw ZVError(ErrorKind::connect_error, "address must be multiple of 4");
  const std::uint32_t rounded = (length + 3) / 4 * 4;
  Bytes payload{static_cast<std::uint8_t>(flag ? 1 : 0)};
  for (auto b : le32(address)) payload.push_back(b);
  for (auto b : le32(rounded)) payload.push_back(b);
  auto e = rbParser.register_response(6);
  Log::write("send_OTA_CMD_STORAGE");
  send_packet(pa_packet(write ? 0x22 : 0x23, payload),
              std::string(write ? "OTA_CMD_STORAGE_WRITE" : "OTA_CMD_STORAGE_READ") + ",len=" + std::to_string(rounded));
  wait(e, 3000);
  check_hfp(e);
  poll_ok(e, 3000);
  Bytes r = e->result();
  const bool ok = e->IS_OK && r.size() > 12 && r[12] < 2;
  if (ok) e->RES_OK = true;
  return ok;
}

bool DeviceObj::send_OTA_CMD_STORAGE_READ(std::uint32_t address, std::uint32_t length) {
  Log::write("send_OTA_CMD_STORAGE_READ");
  return send_OTA_CMD_STORAGE(address, length, false, true);
}

bool DeviceObj::send_OTA_CMD_STORAGE_WRITE(std::uint32_t address, std::uint32_t length) {
  Log::write("send_OTA_CMD_STORAGE_WRITE");
  return send_OTA_CMD_STORAGE(address, length, true, true);
}

Bytes DeviceObj::send_OTA_CMD_MORE_FRAME() {
  Log::write("send_OTA_CMD_MORE_FRAME");
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x24, {}), "[CMD_MORE_FRAME][READ]");
  const bool up = wait(e, 12000);
  check_hfp(e);
  Bytes r = e->result();
  if (r.size() > 12 && up && e->IS_OK && r[12] < 2) return Bytes(r.begin() + 13, r.end());
  throw ZVError(ErrorKind::connect_error, "CMD_MORE_FRAME_READ fail");
}

ResReadInfoPtr DeviceObj::send_OTA_CMD_IOCTL_READ_MAX_LEN(std::uint32_t length, long long timeout_ms) {
  if (_bleMode == BLEMode::BLE112 || _bleMode == BLEMode::BLE267) {
    length = 360;
    Log::write("send_OTA_CMD_IOCTL_READ_MAX_LEN, len= 360");
  } else {
    Log::write("send_OTA_CMD_IOCTL_READ_MAX_LEN");
  }
  Bytes payload{0x34, 0x12, 0x5A, 0x5A};
  for (auto b : le32(1)) payload.push_back(b);
  for (auto b : le32(length)) payload.push_back(b);
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x25, payload), "[OTA_CMD_IOCTL][READ_MAX_LEN]");
  wait(e, timeout_ms);
  if (e->result_size() <= 12) e->clear();
  check_hfp(e);
  return e;
}

bool DeviceObj::send_OTA_MODE(bool enter) {
  Log::write("send_OTA_MODE");
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x30, Bytes{static_cast<std::uint8_t>(enter ? 1 : 0)}), std::string("[OTA_MODE]") + (enter ? "true" : "false"));
  return two_answers(e, 12000);
}

bool DeviceObj::two_answers(const ResReadInfoPtr& e, long long idle_ms) {
  if (!wait(e, idle_ms)) return false;
  Bytes r = e->result();
  if (r.size() > 12) {
    check_hfp(e);
    if (r.size() > 24) return r[24] == 0;  // the event came in the same delivery
    e->clear();
  }
  if (!wait(e, 12000)) return false;
  r = e->result();
  return r.size() >= 12 && r[11] == 0;
}

ResReadInfoPtr DeviceObj::send_OTA_CMD_GET_IMAGE_VERSION(std::uint8_t selector, ByteView id) {
  Log::write("send_OTA_CMD_GET_IMAGE_VERSION");
  Bytes payload{selector};
  payload.insert(payload.end(), id.begin(), id.begin() + std::min<std::size_t>(2, id.size()));
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x34, payload), "[OTA_CMD_GET_IMAGE_VERSION]");
  wait(e, 12000);
  check_hfp(e);
  return e;
}

bool DeviceObj::send_OTA_CMD_ERASE_LOAD_REGION(long long timeout_ms) {
  Log::write("send_OTA_CMD_ERASE_LOAD_REGION");
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x35, {}), "ERASE_LOAD_REGION");
  if (!wait(e, timeout_ms)) return false;
  for (const char* again : {"send_OTA_CMD_ERASE_LOAD_REGION-2", "send_OTA_CMD_ERASE_LOAD_REGION-3"}) {
    if (e->result_size() != 0) break;
    e->clear();
    Log::write(again);
    if (!_isSPP) {
      auto hid = _hid;
      if (!hid || !hid->read_feature_reports()) return false;
      if (!wait(e, 10000)) return false;
    }
  }
  Bytes r = e->result();
  if (r.size() < 13) return false;
  if (r[12] == 0xFD) throw ZVError(ErrorKind::HFP, "HFP");
  if (r[12] == 0xFF) return false;
  if (r[12] == 0) return true;
  if (r[12] == 1) {
    e->clear();
    if (!wait(e, 10000)) return false;
    r = e->result();
    return r.size() >= 12 && r[11] == 0;
  }
  return r.size() >= 25 && r[11] == 0 && r[24] == 0;
}

bool DeviceObj::send_OTA_CMD_SET_LOAD_INFO(std::uint8_t type, std::uint32_t length) {
  Log::write("send_OTA_CMD_SET_LOAD_INFO");
  Bytes payload{type};
  for (auto b : le32(length)) payload.push_back(b);
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x36, payload), "[CMD_SET_LOAD_INFO][len=" + std::to_string(length) + "]");
  const bool up = wait(e, 12000);
  check_hfp(e);
  Bytes r = e->result();
  return r.size() > 12 && r[12] < 2 && up;
}

bool DeviceObj::send_OTA_CMD_LOAD_MORE(ByteView data) {
  if (data.size() > 0xFFFE) return false;
  Log::write("send_OTA_CMD_LOAD_MORE");
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x37, data), "[CMD_LOAD_MORE]");
  const bool up = wait(e, 4000);
  check_hfp(e);
  Bytes r = e->result();
  if (rbParser._isCountResponseOTA) rbParser.count_ota_answers({r});
  return r.size() > 12 && up && r[12] < 2;
}

std::uint16_t DeviceObj::send_OTA_CMD_CALC_LOAD_REGION_CRC(std::uint32_t length) {
  Log::write("send_OTA_CMD_CALC_LOAD_REGION_CRC");
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x38, le32(length)), "[CMD_CALC_LOAD_REGION_CRC]");
  const bool up = wait(e, 3000);
  check_hfp(e);
  poll_ok(e, 3000);
  Bytes r = e->result();
  if (up && r.size() > 12 && r[12] < 2) {
    e->RES_OK = true;
    if (r.size() > 14) return static_cast<std::uint16_t>(r[13] | (r[14] << 8));
  }
  throw ZVError(ErrorKind::crc_error, "No CRC response");
}

std::uint32_t DeviceObj::send_OTA_CMD_CALC_LOAD_REGION_CRC32(std::uint32_t length) {
  Log::write("send_OTA_CMD_CALC_LOAD_REGION_CRC32");
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(0x3D, le32(length)), "[CMD_CALC_LOAD_REGION_CRC32]");
  const bool up = wait(e, 12000);
  Bytes r = e->result();
  if (r.size() < 13) throw ZVError(ErrorKind::crc_error, "No CRC response");
  check_hfp(e);
  if (!up || r[12] >= 2 || r.size() < 17 || r[12] != 0) throw ZVError(ErrorKind::crc_error, "No CRC response");
  return bytes_to_uint32(ByteView(r.data() + 13, 4));
}

bool DeviceObj::send_OTA_CMD_UPDATE(std::uint8_t flag, long long timeout_ms) {
  Log::write("send_OTA_CMD_UPDATE");
  auto e = std::make_shared<ResReadInfo>();
  e->match_seq = {0, 1, 2, 10, 11};
  e->match_data = {0x50, 0x49, 0x06, 0x39, 0x00};
  rbParser.append_expectation(e);
  send_packet(pa_packet(0x39, Bytes{flag}), "[OTA_CMD_UPDATE]");
  return two_answers(e, timeout_ms);
}

ResReadInfoPtr DeviceObj::send_OTA_CMD(std::uint8_t command, const std::string& name) {
  Log::write("send_OTA_CMD: " + name);
  auto e = rbParser.register_response(6);
  send_packet(pa_packet(command, {}), "[" + name + "]");
  wait(e, 3000);
  poll_ok(e, 3000);
  Bytes r = e->result();
  if (r.size() > 12 && r[12] < 2) e->RES_OK = true;
  return e;
}

ResReadInfoPtr DeviceObj::send_GET_FEATURE_IDX() {
  auto e = rbParser.register_response(6);
  Log::write("send_GET_FEATURE_IDX");
  auto hid = _hid;
  if (hid && hid->_isConnected) {
    hid->_rtk_ack.reset();
    Bytes query{0x01, 0x11, 0x05, 0x00, 0x00, 0x0F, 0x00, 0x03};
    query.resize(static_cast<std::size_t>(std::max<long long>(8, hid->OutputReportLength)), 0);
    hid->send_output(query);
    hid->_rtk_ack.wait_for_ack(1000);
  } else {
    stop_observing();
  }
  wait(e, 12000);
  check_hfp(e);
  return e;
}

void DeviceObj::send_POWER_OFF() {
  Log::write("send_POWER_OFF");
  send_packet(Bytes{0x50, 0x41, 0x07, 0x00, 0x03, 0x08, 0x00, 0x02}, "send_POWER_OFF");
}

bool DeviceObj::registerMMI(bool register_mmi, long long budget) {
  auto e = rbParser.register_response(3);
  send_packet(Bytes{0x50, 0x41, 0x03, 0x00, 0x02, 0xFD, static_cast<std::uint8_t>(register_mmi ? 1 : 0)},
              register_mmi ? "[RegisterMMI]" : "[UnRegisterMMI]");
  poll_ok(e, budget);
  return e->IS_OK.load(std::memory_order_acquire);
}

std::uint32_t DeviceObj::readChipID() {
  if (!send_OTA_CMD_STORAGE(chip_id_address, 4, false, false)) throw ZVError(ErrorKind::connect_error, "OTA_CMD_STORAGE_READ fail");
  Bytes data = send_OTA_CMD_MORE_FRAME();
  if (data.size() < 4) throw ZVError(ErrorKind::connect_error, "Read ChipID fail");
  return bytes_to_uint32(data);
}

void DeviceObj::loadChipID() { _chip_id = readChipID(); }

void DeviceObj::readStorage(std::uint32_t address, std::uint32_t length) {
  if (!send_OTA_CMD_STORAGE(address, length, false, false)) throw ZVError(ErrorKind::connect_error, "OTA_CMD_STORAGE_READ fail");
  (void)send_OTA_CMD_MORE_FRAME();
}

Bytes DeviceObj::readFlash(std::uint32_t address, std::uint32_t length, long long timeout_ms) {
  if (!send_OTA_CMD_STORAGE_READ(address, length)) throw ZVError(ErrorKind::set_load_info_error, "OTA_CMD_STORAGE_READ fail");
  const auto deadline = hvx::fwu::clock::deadline_after(std::chrono::milliseconds(std::max<long long>(0, timeout_ms)));
  _isMoreFrameRunning = !HAS_LOG_MORE_FRAME;
  Bytes chunk = send_OTA_CMD_MORE_FRAME();
  Bytes buffer;
  int misses = 0;
  for (;;) {
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    if ((buffer.empty() && length == 0) || buffer.size() >= length) {
      _isMoreFrameRunning = false;
      return buffer;
    }
    if (hvx::fwu::clock::now() > deadline) throw ZVError(ErrorKind::set_load_info_error, "read flash timeout");
    if (!chunk.empty()) {
      misses = 0;
    } else if (misses >= 2) {
      char text[96];
      std::snprintf(text, sizeof text, "read data length not enough, 0x%02zx < 0x%02x", buffer.size(), length);
      throw ZVError(ErrorKind::set_load_info_error, text);
    } else {
      ++misses;
    }
    chunk = send_OTA_CMD_MORE_FRAME();
  }
}

std::uint32_t DeviceObj::chipID() {
  if (_chip_id != 0) return _chip_id;
  try {
    _chip_id = readChipID();
  } catch (const std::exception&) {
    return 0;
  }
  return _chip_id;
}

std::optional<std::uint32_t> DeviceObj::getImageVersion(ByteView id) {
  if (id.empty()) return 0u;
  if (id.size() < 2) return std::nullopt;
  auto e = send_OTA_CMD_GET_IMAGE_VERSION(1, id);
  if (e->IS_OK) {
    Bytes r = e->result();
    if (r.size() == 13) return 0u;
    if (r.size() < 17) return std::nullopt;
    return static_cast<std::uint32_t>(r[13]) << 24 | r[14] << 16 | r[15] << 8 | r[16];
  }
  Log::write("rbParser.getBufCount()=" + std::to_string(rbParser.getBufCount()));
  return std::nullopt;
}

std::optional<std::uint32_t> DeviceObj::read_image_version(const std::string& signature) {
  try {
    return getImageVersion(ByteView(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<GRS_STATUS> grs_status_from_raw(std::uint8_t raw) {
  if (raw > static_cast<std::uint8_t>(GRS_STATUS::Unknow)) return std::nullopt;
  return static_cast<GRS_STATUS>(raw);
}

std::string partName(std::uint32_t id) {
  if (id == 0x02671111) return "PRU267";
  if (id == 0x02791111) return "PRU279C";
  if (id == 0x02671222) return "PRU267G";
  if (id >= 0x02790000 && id <= 0x02799999) return "PRU279";
  if (id >= 0x02810000 && id <= 0x02819999) return "PRU281";
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", id);
  return text;
}

ChipRules chip_rules(std::uint32_t id) {
  if (id >= 0x02810000 && id <= 0x02819999) return {20000, true, 35000, true};
  if (id >= 0x02790000 && id <= 0x02799999) return {3000, true, 25000, false};
  return {3000, false, 25000, false};
}

void DeviceObj::writeImages(const std::vector<ReadImageFile::ImageInfo>& images) {
  std::vector<std::pair<ImageName, Bytes>> map;
  for (const auto& i : images) {
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& p) { return p.first == i.name; });
    if (it != map.end())
      it->second = i.data;
    else
      map.emplace_back(i.name, i.data);
  }
  writeFlashOTA2(map, false);
}

void DeviceObj::writeFlashOTA2(const std::vector<std::pair<ImageName, Bytes>>& images, bool retry) {
  _loadMoreCount = 0;
  _loadedCount = 0;
  std::vector<std::pair<ImageName, Bytes>> list = images;
  const ChipRules rules = chip_rules(chipID());
  auto move_front = [&](ImageName n) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == n; });
    if (it != list.end()) std::rotate(list.begin(), it, it + 1);
  };
  auto mcu = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.first == ImageName::MCU_CODE; });
  if (rules.mcu_last && mcu != list.end()) {
    std::rotate(mcu, mcu + 1, list.end());
  } else {
    move_front(ImageName::DSP_CODE);
    move_front(ImageName::DSP_PARAM);
    move_front(ImageName::CUST_DEFAULT);
  }
  for (const auto& [name, data] : list) {
    if (name == ImageName::MP_DATA) continue;
    Log::write("[writeFlashOTA2] " + std::string(name.member_name()) + " = " + std::to_string(data.size()));
    bool first = true;
    try {
      writeImageWithRetry(data);
    } catch (const ZVError&) {
      if (!retry) throw;
      Log::write("retry_writeFlashOTA2");
      first = false;
      writeImageWithRetry(data);
    }
    if (first) sleep_ms(1000);
    _loadMoreCount = 0;
    _loadedCount += static_cast<long long>(data.size());
    Log::write("Updated Progress: ( " + std::to_string(_loadedCount.load()) + " + " + std::to_string(_loadMoreCount.load()) + " ) Bytes\n\n");
  }
}

void DeviceObj::writeImageWithRetry(const Bytes& data) {
  try {
    writeImage(data);
  } catch (const ZVError& e) {
    if (e.kind == ErrorKind::more_frame_ack_not_enough) {
      Log::write("retry_pre_sent_count=0");
      _pre_sent_count = 0;
      writeImage(data);
    } else if (e.kind == ErrorKind::crc32_error || e.kind == ErrorKind::crc_error) {
      Log::write("retry_crc_error");
      writeImage(data);
      Log::write("retry_crc_ok");
    } else {
      throw;
    }
  }
}

void DeviceObj::writeImage(const Bytes& data) {
  _loadMoreCount = 0;
  if (!send_OTA_MODE(true)) throw ZVError(ErrorKind::enter_ota_mode_error, "enter OTA mode fail");
  const ChipRules rules = chip_rules(chipID());
  if (!send_OTA_CMD_ERASE_LOAD_REGION(rules.erase_ms)) throw ZVError(ErrorKind::earse_error, "Erase load region fail");
  if (data.size() > 0xFFFFFFFFull) throw ZVError(ErrorKind::set_load_info_error, "CMD_SET_LOAD_INFO fail");
  const auto length = static_cast<std::uint32_t>(data.size());
  if (!send_OTA_CMD_SET_LOAD_INFO(0, length)) throw ZVError(ErrorKind::set_load_info_error, "CMD_SET_LOAD_INFO fail");
  writeData(data);
  if (rules.crc32) {
    const std::uint32_t local = static_cast<std::uint32_t>(Crc32::calc(data));
    if (send_OTA_CMD_CALC_LOAD_REGION_CRC32(length) != local) throw ZVError(ErrorKind::crc32_error, "crc32_error");
  } else {
    const std::uint16_t local = Crc16::calc(data);
    if (send_OTA_CMD_CALC_LOAD_REGION_CRC(length) != local) throw ZVError(ErrorKind::crc_error, "crc_error");
  }
  if (!send_OTA_CMD_UPDATE(0, rules.update_ms)) throw ZVError(ErrorKind::update_error, "OTA_CMD_UPDATE fail");
}

void DeviceObj::writeFST(const Bytes& data) {
  if (!send_OTA_MODE(true)) throw ZVError(ErrorKind::enter_ota_mode_error, "enter OTA mode fail");
  const ChipRules rules = chip_rules(chipID());
  if (!send_OTA_CMD_ERASE_LOAD_REGION(10000)) throw ZVError(ErrorKind::earse_error, "Erase load region fail");
  if (data.size() > 0xFFFFFFFFull) throw ZVError(ErrorKind::earse_error, "CMD_SET_LOAD_INFO_FST fail");
  const auto length = static_cast<std::uint32_t>(data.size());
  if (!send_OTA_CMD_SET_LOAD_INFO(1, length)) throw ZVError(ErrorKind::earse_error, "CMD_SET_LOAD_INFO_FST fail");
  writeData(data);
  const bool same = rules.crc32 ? send_OTA_CMD_CALC_LOAD_REGION_CRC32(length) == static_cast<std::uint32_t>(Crc32::calc(data))
                                : send_OTA_CMD_CALC_LOAD_REGION_CRC(length) == Crc16::calc(data);
  if (!same) throw ZVError(ErrorKind::crc_error, "CRC Error");
  if (!send_OTA_CMD_UPDATE(0, 25000)) throw ZVError(ErrorKind::set_load_info_error, "OTA_CMD_UPDATE_FST fail");
  Log::write("update_FST_OK");
}

void DeviceObj::writeData(const Bytes& data) {
  _loadMoreCount = 0;
  const std::size_t b = block_size();
  Log::write("block_size=" + std::to_string(b));
  // Both links of this engine are of kind HID, so the library's updates send frames.
  const BLEMode mode = _bleMode;
  if (_is_using_buffer && (mode == BLEMode::NONE || mode == BLEMode::BLE267))
    writeDataBatched(data, b);
  else
    writeDataFrames(data, b);
}

void DeviceObj::writeDataBatched(const Bytes& data, std::size_t b) {
  const auto batches = Utils::split_into_chunks(data, b);
  _isMoreFrameRunning = !HAS_LOG_MORE_FRAME;
  rbParser._countResponseOTA = 0;
  rbParser._isCountResponseOTA = true;
  Log::write("_pre_sent_count=" + std::to_string(_pre_sent_count));
  for (const auto& batch : batches) {
    if (!send_OTA_CMD_LOAD_MORE(batch)) {
      Log::write("remain_buf_count=" + std::to_string(rbParser.getBufCount()));
      throw ZVError(ErrorKind::send_packet_error, "OTA_CMD_LOAD_MORE fail");
    }
    _loadMoreCount += static_cast<long long>(batch.size());
  }
  _loadMoreCount = static_cast<long long>(data.size());
  const long long counted = rbParser._countResponseOTA;
  if (counted >= static_cast<long long>(batches.size())) return;
  throw ZVError(ErrorKind::more_frame_ack_not_enough,
                ", _moreFrameCount=" + std::to_string(counted) + " ,listBatch.Count=" + std::to_string(batches.size()));
}

void DeviceObj::writeDataFrames(const Bytes& data, std::size_t b) {
  b = std::max<std::size_t>(1, b);
  _isMoreFrameRunning = !HAS_LOG_MORE_FRAME;
  std::size_t at = 0;
  for (; at + b <= data.size(); at += b) {
    if (!send_OTA_CMD_LOAD_MORE(ByteView(data.data() + at, b))) {
      Log::write("remain_buf_count=" + std::to_string(rbParser.getBufCount()));
      throw ZVError(ErrorKind::send_packet_error, "OTA_CMD_LOAD_MORE fail");
    }
    _loadMoreCount += static_cast<long long>(b);
  }
  if (at < data.size()) {
    _loadMoreCount += static_cast<long long>(data.size() - at);
    Bytes last(data.begin() + static_cast<long>(at), data.end());
    last.resize(b, 0xFF);
    if (!send_OTA_CMD_LOAD_MORE(last)) throw ZVError(ErrorKind::send_packet_error, "send_OTA_CMD_MORE_FRAME FAIL");
  }
  _isMoreFrameRunning = false;
}

// ---- remote mode and tracer ----

namespace {
ResReadInfoPtr matcher(std::vector<int> seq, Bytes data) {
  auto e = std::make_shared<ResReadInfo>();
  e->match_seq = std::move(seq);
  e->match_data = std::move(data);
  return e;
}
}  // namespace

void DeviceObj::remote_set_mode(bool is_remote, long long wait_ms) {
  const std::string fail = "[send_REMOTE_SET_MODE] Response fail ( REMOTE_SET_MODE )";
  auto m = rbParser.register_response(0x0E);
  Log::write("send_REMOTE_SET_MODE");
  send_raw(Bytes{0x50, 0x41, 0x0E, 0x00, 0x02, 0xE1, static_cast<std::uint8_t>(is_remote ? 1 : 0)},
           std::string("[REMOTE_SET_MODE] is_remote=") + (is_remote ? "true" : "false"));
  for (int i = 0; i < 3000 && !m->IS_OK && link_up(); ++i) sleep_ms(1);
  if (!link_up()) throw ZVError(ErrorKind::connect_error, fail);
  auto last = rbParser.last_expectation();
  if (last && last->result_size() == 0) {
    Log::write("send_REMOTE_SET_MODE-2");
    last->clear();
    if (!_isSPP) {
      auto hid = _hid;
      if (!hid || !hid->read_feature_reports()) throw ZVError(ErrorKind::connect_error, fail);
      for (int i = 0; i < 10000 && !m->IS_OK && link_up(); ++i) sleep_ms(1);
      if (!link_up()) throw ZVError(ErrorKind::connect_error, fail);
    }
  }
  if (last) {
    Bytes r = last->result();
    if (r.size() > 24 && r[24] == 0) return;
  }
  for (long long i = 0; i < wait_ms && !m->IS_OK; ++i) sleep_ms(1);
  if (!m->IS_OK) throw ZVError(ErrorKind::connect_error, "[send_REMOTE_SET_MODE] no response");
  Bytes r = m->result();
  if (r.size() > 12) m->RES_OK = r[12] == 0;
  if (!m->RES_OK) throw ZVError(ErrorKind::connect_error, fail);
}

Bytes DeviceObj::send_lq_get(std::uint8_t command, const std::string& name, long long wait_ms, bool flag) {
  if (flag) rbParser.register_response(0x0E);
  auto r = matcher({0, 1, 2}, {0x50, 0x49, 0x0E});
  rbParser.append_expectation(r);
  Log::write("send_LQ_GET");
  send_raw(Bytes{0x50, 0x41, 0x0E, 0x00, 0x01, command}, "[" + name + "]");
  auto wait_for = [&](long long ms) {
    for (long long i = 0; i < ms && !r->IS_OK; ++i) sleep_ms(1);
  };
  wait_for(wait_ms);
  for (const char* again : {"send_LQ_GET-2", "send_LQ_GET-3"}) {
    auto last = rbParser.last_expectation();
    if (last && last->result_size() == 0) {
      Log::write(again);
      last->clear();
      if (!_isSPP) {
        auto hid = _hid;
        if (!hid || !hid->read_feature_reports()) throw ZVError(ErrorKind::connect_error, "[" + name + "] no event reply");
      }
    }
    wait_for(std::string(again) == "send_LQ_GET-2" ? wait_ms : 2 * wait_ms);
  }
  if (!r->IS_OK) throw ZVError(ErrorKind::connect_error, "[" + name + "] no event reply");
  Bytes result = r->result();
  if (result.size() < 11) throw ZVError(ErrorKind::connect_error, "[" + name + "]no event status reply");
  return Bytes(result.begin() + 11, result.end());
}

bool DeviceObj::remote_get_mode(long long wait_ms) {
  Log::write("send_REMOTE_GET_MODE");
  Bytes r = send_lq_get(0xE0, "REMOTE_GET_MODE", wait_ms, false);
  if (r.empty()) throw ZVError(ErrorKind::connect_error, "[REMOTE_GET_MODE] reply_data_length_not_enough");
  return r.back() == 1;
}

bool DeviceObj::remote_get_connect_status(long long wait_ms) {
  Log::write("send_REMOTE_GET_CONNECT_STATUS");
  Bytes r = send_lq_get(0xE3, "REMOTE_GET_CONNECT_STATUS", wait_ms, false);
  if (r.empty()) throw ZVError(ErrorKind::connect_error, "[REMOTE_GET_CONNECT_STATUS] reply_data_length_not_enough");
  return r.back() == 1;
}

bool DeviceObj::write_tracer(const std::string& text) {
  if (text.size() > 255) return false;
  const std::uint8_t next = _transmission + 1 > 0x80 ? 0x81 : static_cast<std::uint8_t>((_transmission + 1) | 0x80);
  auto e = matcher({0, 1, 2, 10, 11}, {0x50, 0x49, 0x01, 0x02, next});
  rbParser.append_expectation(e);
  Bytes packet{0x50, 0x41, 0x02, 0x00, static_cast<std::uint8_t>(text.size())};
  packet.insert(packet.end(), text.begin(), text.end());
  send_raw(packet, "[write_tracer][" + text + "]");
  return e->IS_OK;
}

bool DeviceObj::writeTracerLowPower() { return _isEnableLowPowerMode ? write_tracer("tracer nvdsw 2 5 0 4 1 0 0") : true; }

}  // namespace tarsk
