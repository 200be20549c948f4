// The device object: recognition, opening and closing, information, and every request of the
// three transports (USB vendor requests, the billboard driver service, HID command reports).
#include "rts_hub.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "bridge_log.h"
#include "bridge_state.h"
#include "common/util/fwu_clock.h"

namespace rts::bridge {

namespace usb = hvx::platform::usb;
namespace hid = hvx::platform::hid;
namespace fwu = hvx::fwu::clock;
using namespace std::chrono_literals;

namespace {

constexpr auto request_timeout = 10s;       // a plain vendor request
constexpr auto long_request_timeout = 50s;  // ISP validation, SMBus, the hub's string descriptor
constexpr auto hid_answer_timeout = 2000ms;
constexpr auto smbus_ready_limit = 50s;
constexpr auto smbus_poll = 10ms;
constexpr std::uint32_t status_hid_timeout = 0xE00002D6;
constexpr const char* normal_log_file = "/tmp/iUsbI2cBridge.log";
constexpr std::uint8_t mp_slave = 0x94;
constexpr std::uint8_t pd_slave = 0xAC;
constexpr int pd_speed = 1;

std::chrono::milliseconds timeout_of(std::chrono::milliseconds d) {
  auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(fwu::scaled(d));
  return std::max(scaled, std::chrono::milliseconds(1));
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

int int_property(const nlohmann::json& properties, const char* key) {
  auto it = properties.find(key);
  return it != properties.end() && it->is_number_integer() ? it->get<int>() : 0;
}

std::uint32_t location_of(const hvx::platform::device_node& node, const char* key) {
  auto it = node.properties.find(key);
  return it != node.properties.end() && it->is_number() ? it->get<std::uint32_t>() : 0;
}

std::array<std::uint8_t, 6> fields(std::initializer_list<std::uint8_t> bytes) {
  std::array<std::uint8_t, 6> f{};
  std::copy(bytes.begin(), bytes.end(), f.begin());
  return f;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

level_port level_and_port(std::uint32_t location) {
  level_port lp;
  int zeros = 0;
  for (int shift = 0; shift < 24; shift += 4) {
    if ((location >> shift) & 0xF) break;
    ++zeros;
  }
  lp.level = 6 - zeros;
  lp.port = zeros < 6 ? static_cast<int>((location >> (4 * zeros)) & 0xF) : 0;
  return lp;
}

CRtsHub::CRtsHub() : usb_(usb::shared_usb_service()), hid_(hid::shared_hid_service()) {}

CRtsHub::~CRtsHub() { release(); }

// ---- recognition ----

bool CRtsHub::isRealtekHID(const hvx::platform::device_node& node) {
  const int vid = int_property(node.properties, "VendorID");
  const int pid = int_property(node.properties, "ProductID");
  Logger(log_detail, "check isRealtekHID, vid:0x%x, pid:0x%x\n", vid, pid);
  if (vid != realtek_vendor_id && vid != maker_vendor_id) return false;
  Logger(log_detail, "isRealtekHID\n");
  return true;
}

bool CRtsHub::isRealtekHub(usb::usb_device_handle& handle, const usb::usb_device& device) {
  Logger(log_detail, "check isRealtekHub, vid:0x%x, pid:0x%x\n", int_property(device.node.properties, "idVendor"),
         int_property(device.node.properties, "idProduct"));
  std::array<std::uint8_t, 255> text{};
  const usb::control_request setup{0x80, 0x06, 0x0334, 0, static_cast<std::uint16_t>(text.size())};
  auto result = handle.control_transfer(setup, text, timeout_of(long_request_timeout));
  if (!result.ok()) {
    Logger(log_detail, "DeviceRequest fail, ret= 0x%x\n", result.status == usb::transfer_status::stall ? status_stalled
                                                                                                  : status_error);
    return false;
  }
  const std::size_t length = std::min<std::size_t>(result.length, result.length >= 1 ? text[0] : 0);
  std::string low;
  for (std::size_t i = 2; i < length; i += 2) low.push_back(static_cast<char>(text[i]));
  Logger(log_detail, "string desc: %s\n", low.c_str());
  auto same = [&](const char* wanted) {
    const std::size_t n = std::strlen(wanted);
    if (low.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::toupper(static_cast<unsigned char>(low[i])) != wanted[i]) return false;
    return true;
  };
  if (!same("RT HUB") && !same("SM BUS")) return false;
  Logger(log_detail, "match!\n");
  return true;
}

bool CRtsHub::isRealtekBillboard(const usb::usb_device& device) {
  const int vid = int_property(device.node.properties, "idVendor");
  if (vid != realtek_vendor_id && vid != maker_vendor_id) return false;
  const auto& d = device.device_descriptor;
  const int device_class = d.size() > 4 ? d[4] : int_property(device.node.properties, "bDeviceClass");
  bool billboard = false;
  if (d.size() > 5)
    billboard = device_class == 0x11 && d[5] == 0;
  else
    billboard = device_class == 9 && device.speed == usb::usb_speed::full;
  if (billboard)
    Logger(log_detail, "isRealtekBillboard, vid:0x%x, pid:0x%x\n", vid, int_property(device.node.properties, "idProduct"));
  return billboard;
}

// ---- enumeration ----

std::vector<listed_device> CRtsHub::HID_List_Device() {
  std::vector<listed_device> found;
  for (const auto& node : hid_->devices()) {
    if (!isRealtekHID(node)) continue;
    listed_device d{type_hid, location_of(node, "LocationID"),
                    static_cast<std::uint16_t>(int_property(node.properties, "ProductID")),
                    static_cast<std::uint16_t>(int_property(node.properties, "VendorID"))};
    Logger(log_detail, "RealtekHID vid: 0x%x, pid: 0x%x,locationid: 0x%x\n", d.vid, d.pid, d.location);
    found.push_back(d);
  }
  return found;
}

std::vector<listed_device> CRtsHub::RH_List_Device() {
  std::vector<listed_device> found;
  for (const auto& device : usb_->devices()) {
    listed_device d{0, location_of(device.node, "locationID"),
                    static_cast<std::uint16_t>(int_property(device.node.properties, "idProduct")),
                    static_cast<std::uint16_t>(int_property(device.node.properties, "idVendor"))};
    std::string error;
    auto handle = usb_->open(device.node, error);
    const bool hub = handle && isRealtekHub(*handle, device);
    if (hub && device.speed == usb::usb_speed::high)
      d.type = type_hub_hs;
    else if (hub && device.speed == usb::usb_speed::super)
      d.type = type_hub_ss;
    else if (isRealtekBillboard(device))
      d.type = type_billboard;
    else
      continue;
    if (d.type == type_billboard)
      Logger(log_detail, "Billboard, vid:0x%x, pid:0x%x\n", d.vid, d.pid);
    else
      Logger(log_detail, "HUB, vid:0x%x, pid:0x%x\n", d.vid, d.pid);
    found.push_back(d);
  }
  return found;
}

std::vector<listed_device> CRtsHub::BB_List_Device() {
  std::vector<listed_device> found;
  auto& driver = current_billboard_driver();
  for (const auto& service : driver.services()) {
    std::uint32_t status = 0;
    auto connection = driver.open(service, status);
    if (!connection) continue;
    std::array<std::uint8_t, 64> descriptor{};
    auto in = make_driver_input(0x80, 0x06, 0x0100, 0, descriptor.size(), driver_timeout_ms, nullptr);
    driver_output out{};
    if (connection->call(in, out) != 0) continue;
    std::copy_n(out.begin() + 2, descriptor.size(), descriptor.begin());
    listed_device d{type_billboard, service.parent_location,
                    static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8),
                    static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8)};
    Logger(log_detail, "Billboard, vid:0x%x, pid:0x%x, locationid:0x%x\n", d.vid, d.pid, d.location);
    found.push_back(d);
  }
  return found;
}

// ---- opening and closing ----

bool CRtsHub::MP_MultiOpenDevice(std::uint8_t type, std::uint32_t location) {
  Logger(log_detail, "MP_MultiOpenDevice dwLocationID=0x%x \n", location);
  const bool by_driver = type == type_billboard && state().bbdriver;
  auto attempt = [&] {
    if (by_driver) {
      Logger(log_detail, "Open billboard device by dext\n");
      return BB_Open(location);
    }
    if (type != type_hid) {
      Logger(log_detail, "Open HUB device\n");
      return RH_Open(type, location);
    }
    return HID_Open(location);
  };
  bool ok = attempt();
  if (!ok) {
    fwu::sleep_for(1s);
    ok = attempt();
  }
  if (!ok) {
    Logger(log_summary, by_driver ? "Failed to open Realtek Billboard device \n"
                       : type != type_hid ? "Failed to open Realtek HUB device \n"
                                          : "Failed to open Realtek HID device \n");
    state().g_ErrCode = err_no_device;
    opened_ = false;
    return false;
  }
  opened_ = true;
  location_ = location;
  device_type_ = type;
  return true;
}

bool CRtsHub::RH_Open(std::uint8_t, std::uint32_t location) {
  if (location == 0) return false;
  for (const auto& device : usb_->devices()) {
    if (location_of(device.node, "locationID") != location) continue;
    std::string error;
    auto handle = usb_->open(device.node, error);
    if (!handle) {
      state().g_ErrCode = err_no_interface;
      continue;
    }
    if (!isRealtekHub(*handle, device) && !isRealtekBillboard(device)) continue;
    release();
    g_Dev = std::move(handle);
    dev_info_ = device;
    Logger(log_detail, "HUB, vid:0x%x, pid:0x%x\n", int_property(device.node.properties, "idVendor"),
           int_property(device.node.properties, "idProduct"));
    VdCmdEnable(pipe::usb, 1);
    return true;
  }
  return false;
}

bool CRtsHub::HID_Open(std::uint32_t location) {
  if (location == 0) return false;
  for (const auto& node : hid_->devices()) {
    if (location_of(node, "LocationID") != location || !isRealtekHID(node)) continue;
    hid::hid_failure failure;
    auto connection = hid_->open(node, failure);
    Logger(log_detail, "HIDopen kr = %d\n", connection ? 0 : failure.code);
    if (!connection) continue;
    release();
    {
      std::lock_guard lock(input_mutex_);
      input_.clear();
    }
    connection->start(
        [this](std::vector<std::uint8_t> report) {
          std::lock_guard lock(input_mutex_);
          input_.push_back(std::move(report));
          input_cv_.notify_all();
        },
        [] {});
    g_HIDDev = std::move(connection);
    hid_info_ = node;
    Logger(log_detail, "RealtekHID vid: 0x%x, pid: 0x%x\n", int_property(node.properties, "VendorID"),
           int_property(node.properties, "ProductID"));
    HID_VdCmdEnable(1);
    return true;
  }
  return false;
}

bool CRtsHub::BB_Open(std::uint32_t location) {
  auto& driver = current_billboard_driver();
  for (const auto& service : driver.services()) {
    std::uint32_t status = 0;
    auto connection = driver.open(service, status);
    if (!connection) {
      Logger(log_detail, "Failed opening service with error: 0x%08x.\n", status);
      continue;
    }
    Logger(log_detail, "Opened service.\n");
    if (service.parent_location != location) continue;  // the others are closed again
    release();
    g_connection = std::move(connection);
    connection_location_ = location;
    std::array<std::uint8_t, 64> descriptor{};
    if (send_driver({0x80, 0x06, 0x0100, 0, 64}, descriptor.data(), false) == 0) {
      connection_vid_ = static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8);
      connection_pid_ = static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8);
    }
    Logger(log_detail, "Billboard, vid:0x%x, pid:0x%x\n", connection_vid_, connection_pid_);
    VdCmdEnable(pipe::driver, 1);
    return true;
  }
  return false;
}

bool CRtsHub::CloseDevice() {
  if (!opened_) return true;
  if (g_connection) {
    VdCmdEnable(pipe::driver, 0);
    Logger(log_detail, "Close billboard device\n");
  } else if (g_HIDDev) {
    const std::uint32_t r = HID_VdCmdEnable(0);
    Logger(log_detail, "Close HID device\n");
    Logger(log_detail, "close,ret:%x\n", r);
  } else if (g_Dev) {
    VdCmdEnable(pipe::usb, 0);
    Logger(log_detail, "Close HUB device\n");
  }
  release();
  opened_ = false;
  return true;
}

void CRtsHub::release() {
  if (g_HIDDev) g_HIDDev->stop();
  g_HIDDev.reset();
  g_Dev.reset();
  g_connection.reset();
}

// ---- information ----

bool CRtsHub::GetSpeed(std::uint8_t& speed) {
  if (!opened_ || !g_Dev) return false;
  switch (dev_info_.speed) {
    case usb::usb_speed::low: speed = 1; break;
    case usb::usb_speed::full: speed = 2; break;
    case usb::usb_speed::high: speed = 3; break;
    case usb::usb_speed::super: speed = 4; break;
    default: speed = 0; break;
  }
  return true;
}

bool CRtsHub::GetBasicInfo(std::uint16_t& vid, std::uint16_t& pid, std::uint16_t& version, std::uint16_t& version2) {
  if (!opened_ || device_type_ == type_hid) return false;
  std::array<std::uint8_t, 16> status{};
  const bool through_driver = g_connection != nullptr;
  if (Status(through_driver ? pipe::driver : pipe::usb, status.data(), status.size()) != 0) return false;
  std::uint8_t speed = 0;
  GetSpeed(speed);
  vid = be16(&status[0]);
  version = version2 = static_cast<std::uint16_t>(status[10] << 8 | status[11]);
  if (through_driver || speed == 3) {
    pid = be16(&status[4]);
    Logger(log_detail, " Got HighSpeed hub vid=%#x,pid=%#x \n", vid, pid);
  } else {
    pid = be16(&status[2]);
    Logger(log_detail, speed == 4 ? " Got SuperSpeed hub vid=%#x,pid=%#x \n" : " Got Unknown speed hub vid=%#x,pid=%#x \n",
           vid, pid);
  }
  return true;
}

bool CRtsHub::GetICInfo(char* text) {
  if (!opened_ || text == nullptr) return false;
  std::array<std::uint8_t, 16> status{};
  std::uint8_t h = 0, l = 0;
  if (g_HIDDev) {
    if (HID_Status(status.data(), status.size()) != 0) return false;
    h = status[4];
    l = status[5];
  } else {
    if (Status(hub_pipe(), status.data(), status.size()) != 0) return false;
    std::uint8_t speed = 0;
    GetSpeed(speed);
    h = speed == 3 ? status[4] : status[2];
    l = speed == 3 ? status[5] : status[3];
  }
  if ((h & 0xAF) == 0x04 && l == 0x11 && (status[6] & 0x7F) == 1)
    std::strcpy(text, "5411S");
  else
    std::snprintf(text, 5, "%04X", static_cast<unsigned>(((h | 0x50) << 8 | l) & 0xFFFF));
  return true;
}

bool CRtsHub::GetLocation(std::uint32_t& location) {
  if (g_connection) {
    Logger(log_summary, "Not Support!\n");
    return false;
  }
  if (g_HIDDev) {
    location = location_of(hid_info_, "LocationID");
    return true;
  }
  if (g_Dev) {
    location = location_of(dev_info_.node, "locationID");
    return true;
  }
  return false;
}

bool CRtsHub::IsBillboardDevice() { return g_Dev && isRealtekBillboard(dev_info_); }

bool CRtsHub::RsVendorCmdEnbale(std::uint16_t value) {
  if (g_HIDDev) return HID_VdCmdEnable(value) == 0;
  return VdCmdEnable(hub_pipe(), value) == 0;
}

bool CRtsHub::SetGPIO(int gpio, bool high, bool restore) {
  if (!opened_ || (device_type_ != type_hub_hs && device_type_ != type_hub_ss) || gpio < 0 || gpio > 7) {
    Logger(log_summary, "Not Support!\n");
    return false;
  }
  if (restore) {
    const std::uint8_t zero = 0;
    if (RH_WriteMem(0xDF40, &zero, 1) != 0) {
      Logger(log_summary, "restore gpio value fail\n");
      return false;
    }
    return true;
  }
  const std::uint8_t level = high ? 0xFF : 0x00;
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << gpio);
  return RH_WriteMem(0xDF44, &level, 1) == 0 && RH_WriteMem(0xDF40, &mask, 1) == 0;
}

void CRtsHub::PrintNormalLog(const char* text) { append_normal_log(normal_log_file, text ? text : ""); }

// ---- transports ----

std::uint32_t CRtsHub::send(pipe p, const vendor_request& r, std::uint8_t* data, bool long_wait) {
  return p == pipe::driver ? send_driver(r, data, long_wait) : send_usb(r, data, long_wait);
}

std::uint32_t CRtsHub::send_usb(const vendor_request& r, std::uint8_t* data, bool long_wait) {
  if (!g_Dev) return status_no_device;
  std::vector<std::uint8_t> buffer(r.length);
  const bool in = r.type & 0x80;
  if (!in && r.length > 0 && data != nullptr) std::memcpy(buffer.data(), data, r.length);
  const usb::control_request setup{r.type, r.request, r.value, r.index, r.length};
  auto result = g_Dev->control_transfer(setup, buffer, timeout_of(long_wait ? long_request_timeout : request_timeout));
  if (!result.ok()) {
    const std::uint32_t status = result.status == usb::transfer_status::stall ? status_stalled
                                 : result.libusb_code == -7                   ? status_timed_out
                                                                              : status_error;
    Logger(log_summary, "DeviceRequest[0x%x,0x%x] fail, ret= 0x%x\n", r.type, r.request, status);
    return status;
  }
  if (in && data != nullptr) {
    std::memset(data, 0, r.length);
    std::memcpy(data, buffer.data(), std::min<std::size_t>(result.length, r.length));
  }
  return 0;
}

std::uint32_t CRtsHub::send_driver(const vendor_request& r, std::uint8_t* data, bool long_wait) {
  if (!g_connection) return status_no_device;
  if (r.length > driver_data_size) return status_error;
  const auto in = make_driver_input(r.type, r.request, r.value, r.index, r.length,
                                    long_wait ? driver_long_timeout_ms : driver_timeout_ms, data);
  driver_output out{};
  const std::uint32_t status = g_connection->call(in, out);
  if (status != 0) {
    Logger(log_summary, "DeviceRequest[0x%x,0x%x] fail, ret= 0x%x\n", r.type, r.request, status);
    return status;
  }
  if ((r.type & 0x80) && data != nullptr) std::memcpy(data, out.data() + 2, r.length);
  return 0;
}

std::uint32_t CRtsHub::hid_command(const hid_head& head, const i2c_fields& i2c, const std::uint8_t* data,
                                   std::size_t length, std::uint8_t* answer, std::size_t answer_length) {
  if (!g_HIDDev) return status_no_device;
  RtHIDCmdBuf.fill(0);
  RtHIDCmdBuf[0] = head.type;
  RtHIDCmdBuf[1] = head.request;
  std::copy(head.fields.begin(), head.fields.end(), RtHIDCmdBuf.begin() + 2);
  RtHIDCmdBuf[8] = i2c.slave;
  RtHIDCmdBuf[9] = i2c.address_length;
  RtHIDCmdBuf[10] = i2c.speed;
  if (data != nullptr && length > 0) std::memcpy(RtHIDCmdBuf.data() + hid_data_offset, data, std::min(length, hid_max_write));
  {
    std::lock_guard lock(input_mutex_);
    input_.clear();
  }
  hid::hid_failure failure;
  if (!g_HIDDev->set_output_report(0, RtHIDCmdBuf, failure)) {
    Logger(log_summary, "HID SetReport[0x%x,0x%x] fail, ret= 0x%x\n", head.type, head.request,
           static_cast<std::uint32_t>(failure.code));
    return static_cast<std::uint32_t>(failure.code);
  }
  if (answer == nullptr) return 0;
  std::unique_lock lock(input_mutex_);
  const bool came = fwu::wait_for(input_cv_, lock, hid_answer_timeout, [this] { return !input_.empty(); });
  const std::uint32_t r = came ? 0 : status_hid_timeout;
  Logger(log_detail, "->RtHIDDataIn ret: 0x%x\n", r);
  if (!came) return r;
  const auto report = std::move(input_.front());
  input_.pop_front();
  std::memset(answer, 0, answer_length);
  std::memcpy(answer, report.data(), std::min({answer_length, report.size(), hid_report_size}));
  return 0;
}

// ---- hub and billboard vendor requests ----

std::uint32_t CRtsHub::VdCmdEnable(pipe p, std::uint16_t value) {
  return send(p, {0x40, 0x02, value, 0x0BDA, 0}, nullptr);
}
std::uint32_t CRtsHub::HubReset(pipe p) { return send(p, {0x40, 0x01, 0, 0, 0}, nullptr); }
std::uint32_t CRtsHub::HubResetRom(pipe p) { return send(p, {0x40, 0x00, 0, 0, 0}, nullptr); }
std::uint32_t CRtsHub::HubResetCode(pipe p, std::uint8_t a, std::uint8_t b) {
  return send(p, {0x40, 0xE9, static_cast<std::uint16_t>(a | b << 8), 0, 0}, nullptr);
}
std::uint32_t CRtsHub::HubChangeMCUClk(pipe p, std::uint16_t value) { return send(p, {0x40, 0x06, value, 0, 0}, nullptr); }
std::uint32_t CRtsHub::HubChangeMCUClk2(pipe p, std::uint8_t value) {
  return send(p, {0x40, 0x06, static_cast<std::uint16_t>(value << 8 | 1), 0, 0}, nullptr);
}
std::uint32_t CRtsHub::RH_HubSetFlashMode(std::uint16_t mode) { return send_usb({0x40, 0xF8, mode, 0, 0}, nullptr, false); }
std::uint32_t CRtsHub::EraseFlash(pipe p, std::uint32_t address) {
  return send(p, {0x40, 0xE8, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(address >> 16), 0}, nullptr);
}
std::uint32_t CRtsHub::WriteFlash(pipe p, std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
  return send(p, {0x40, 0xC8, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(address >> 16), length},
              const_cast<std::uint8_t*>(data));
}
std::uint32_t CRtsHub::ReadFlash(pipe p, std::uint32_t address, std::uint8_t* data, std::uint16_t length) {
  return send(p, {0xC0, 0xD8, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(address >> 16), length}, data);
}
std::uint32_t CRtsHub::Status(pipe p, std::uint8_t* data, std::uint16_t length) {
  return send(p, {0xC0, 0x09, 0, 0, length}, data);
}
std::uint32_t CRtsHub::ICStatus(pipe p, std::uint8_t* data, std::uint16_t length) {
  return send(p, {0xC0, 0x0C, 0, 0, length}, data);
}
std::uint32_t CRtsHub::ISPValidation(pipe p, std::uint16_t value) {
  return send(p, {0x40, 0xD9, value, 0, 0}, nullptr, true);
}
std::uint32_t CRtsHub::RH_ReadMem(std::uint16_t address, std::uint8_t* data, std::uint16_t length) {
  return send(hub_pipe(), {0xC0, 0x0D, 0, address, length}, data);
}
std::uint32_t CRtsHub::RH_WriteMem(std::uint16_t address, const std::uint8_t* data, std::uint16_t length) {
  return send(hub_pipe(), {0x40, 0x0E, 0, address, length}, const_cast<std::uint8_t*>(data));
}
std::uint32_t CRtsHub::RH_SetDLSlaveAddr(std::uint8_t a, std::uint8_t b) {
  return send(hub_pipe(), {0x40, 0x08, static_cast<std::uint16_t>(a | b << 8), 0, 0}, nullptr);
}

std::uint32_t CRtsHub::MP_I2C_SetSlaveAddr(std::uint8_t address_length, std::uint8_t data_length) {
  mem_addr_len_ = address_length;
  mp_data_len_ = data_length;
  return send(hub_pipe(), {0x40, 0xF6, static_cast<std::uint16_t>(address_length | mp_slave << 8), 0x80, 0}, nullptr);
}
std::uint32_t CRtsHub::MP_I2C_Write(std::uint32_t reg, const std::uint8_t* data, std::uint16_t length) {
  return send(hub_pipe(), {0x40, 0xC6, static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(reg >> 16), length},
              const_cast<std::uint8_t*>(data));
}
std::uint32_t CRtsHub::MP_I2C_Read(std::uint32_t reg, std::uint8_t* data, std::uint16_t length) {
  return send(hub_pipe(), {0xC0, 0xD6, static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(reg >> 16), length},
              data);
}
std::uint32_t CRtsHub::MP_I2C_SetDataPort(std::uint16_t port) {
  return send(hub_pipe(), {0x40, 0xE6, port, 0, 0}, nullptr);
}

// ---- I2C through the hub ----

bool CRtsHub::USB2I2C_ConfigAddr(std::uint8_t slave, std::uint8_t address_length, std::uint8_t speed) {
  if (g_HIDDev) {
    Logger(log_summary, "Not support\n");
    return false;
  }
  mem_addr_len_ = address_length;
  const std::uint16_t index = static_cast<std::uint16_t>(((speed & 7) | 0x80) | 0x80 << 8);
  return send(hub_pipe(), {0x40, 0xF6, static_cast<std::uint16_t>(address_length | slave << 8), index, 0}, nullptr) == 0;
}

bool CRtsHub::USB2I2C_Write(std::uint32_t reg, const std::uint8_t* data, int length) {
  if (g_HIDDev) {
    Logger(log_summary, "Not support HID, please use HIDI2C_Write\n");
    return false;
  }
  if (length < 0 || length > 0xFFFF) return false;
  Logger(log_detail, "Open rts hub device for write success.\n");
  return MP_I2C_Write(reg, data, static_cast<std::uint16_t>(length)) == 0;
}

bool CRtsHub::USB2I2C_Read(std::uint32_t reg, std::uint8_t* data, int length) {
  if (g_HIDDev) {
    Logger(log_summary, "Not support HID, please use HIDI2C_Read\n");
    return false;
  }
  if (length < 0 || length > 0xFFFF) return false;
  Logger(log_detail, "Open rts hub device for read success.\n");
  return MP_I2C_Read(reg, data, static_cast<std::uint16_t>(length)) == 0;
}

int CRtsHub::HID_I2C_Read(std::uint32_t reg, int address_length, std::uint8_t* data, int length, int slave,
                          int speed) {
  if (length < 0 || static_cast<std::size_t>(length) > hid_max_read || (length > 0 && data == nullptr)) return -1;
  hid_head head{0x40, 0xD6, {}};
  put32(head.fields.data(), reg);
  head.fields[4] = static_cast<std::uint8_t>(length);
  const i2c_fields i2c{static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(address_length),
                       static_cast<std::uint8_t>(speed | 0x80)};
  std::array<std::uint8_t, hid_report_size> answer{};
  const std::uint32_t r = hid_command(head, i2c, nullptr, 0, answer.data(), answer.size());
  if (r != 0) return static_cast<int>(r);
  std::memcpy(data, answer.data(), static_cast<std::size_t>(length));
  return 0;
}

int CRtsHub::HID_I2C_Write2(std::uint32_t reg, int address_length, const std::uint8_t* data, int length, int slave,
                            int speed) {
  if (length < 0 || static_cast<std::size_t>(length) > hid_max_write || (length > 0 && data == nullptr)) return -1;
  hid_head head{0x40, 0xC6, {}};
  put32(head.fields.data(), reg);
  head.fields[4] = static_cast<std::uint8_t>(length);
  const i2c_fields i2c{static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(address_length),
                       static_cast<std::uint8_t>(speed | 0x80)};
  return static_cast<int>(hid_command(head, i2c, data, static_cast<std::size_t>(length), nullptr, 0));
}

int CRtsHub::HID_I2C_Write(const std::uint8_t* data, int length, int slave, int speed) {
  return HID_I2C_Write2(0, 0, data, length, slave, speed);
}

// ---- SMBus pass-through ----

std::uint32_t CRtsHub::smbus_out(std::uint8_t sub_command, std::vector<std::uint8_t> data) {
  return send(hub_pipe(),
              {0x40, 0xDC, static_cast<std::uint16_t>(sub_command << 8 | slave_), 0,
               static_cast<std::uint16_t>(data.size())},
              data.data(), true);
}

std::uint32_t CRtsHub::RH_SMBUSVdCmdEnable(std::uint8_t value) { return smbus_out(0x01, {0xDA, 0x0B, value}); }
std::uint32_t CRtsHub::RH_SMBUSResetRom(std::uint8_t value) { return smbus_out(0x02, {0xDA, 0x0B, value}); }
std::uint32_t CRtsHub::RH_SMBUSEraseFlash(std::uint8_t value) { return smbus_out(0x03, {0xDA, 0x0B, value}); }
std::uint32_t CRtsHub::RH_SMBUSResetFlash() { return smbus_out(0x05, {0xDA, 0x0B, 0x01}); }
std::uint32_t CRtsHub::RH_SMBUSSetDLMode(const std::uint8_t bytes[3]) {
  return smbus_out(0x10, {bytes[0], bytes[1], bytes[2]});
}
std::uint32_t CRtsHub::RH_SmbusISPValid(std::uint8_t value) { return smbus_out(0x16, {value}); }

namespace {
std::uint8_t smbus_range_command(std::uint32_t address, const std::uint8_t (&commands)[4]) {
  if (address < 0x10000) return commands[0];
  if (address < 0x20000) return commands[1];
  if (address < 0x30000) return commands[2];
  return commands[3];
}
}  // namespace

std::uint32_t CRtsHub::RH_SMBUSWriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint8_t length) {
  if (length > 61) return status_no_device;
  static constexpr std::uint8_t commands[4] = {0x04, 0x06, 0x13, 0x14};
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8), length};
  bytes.insert(bytes.end(), data, data + length);
  return smbus_out(smbus_range_command(address, commands), std::move(bytes));
}

std::uint32_t CRtsHub::RH_SMBUSReadFlash(std::uint32_t address, std::uint8_t* data, std::uint8_t length) {
  static constexpr std::uint8_t commands[4] = {0x24, 0x26, 0x33, 0x34};
  const std::uint8_t sub = smbus_range_command(address, commands);
  return send(hub_pipe(), {0xC0, 0xEC, static_cast<std::uint16_t>(sub << 8 | slave_), static_cast<std::uint16_t>(address), length},
              data, true);
}

std::uint32_t CRtsHub::RH_SMBUSGetICStatus(std::uint8_t* data, std::uint16_t length) {
  Logger(log_detail, "slaveaddr 0x%x\n", slave_);
  const std::uint16_t value = static_cast<std::uint16_t>(0x3A << 8 | slave_);
  std::uint32_t r = send(hub_pipe(), {0xC0, 0xEC, value, 0, length}, data, true);
  if (r != 0) r = send(hub_pipe(), {0xC0, 0xEC, value, 0, std::min<std::uint16_t>(length, 20)}, data, true);
  return r;
}

// ---- HID commands ----

std::uint32_t CRtsHub::HID_VdCmdEnable(std::uint16_t value) {
  return hid_command({0x40, 0x02, fields({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 0xDA, 0x0B})},
                     {}, nullptr, 0, nullptr, 0);
}
std::uint32_t CRtsHub::HID_Status(std::uint8_t* data, std::size_t length) {
  return hid_command({0xC0, 0x09, fields({0, 0, 0, 0, 12, 0})}, {}, nullptr, 0, data, length);
}
std::uint32_t CRtsHub::HID_ReadMem(std::uint32_t address, std::uint8_t* data, std::uint8_t length) {
  hid_head head{0xC0, 0x0D, {}};
  put32(head.fields.data() + 1, address);
  head.fields[5] = length;
  return hid_command(head, {}, nullptr, 0, data, length);
}
std::uint32_t CRtsHub::HID_WriteMem(std::uint32_t address, const std::uint8_t* data, std::uint8_t length) {
  hid_head head{0x40, 0x0E, {}};
  put32(head.fields.data() + 1, address);
  head.fields[5] = length;
  return hid_command(head, {}, data, length, nullptr, 0);
}
std::uint32_t CRtsHub::HID_EraseFlash(std::uint8_t sector) {
  return hid_command({0x40, 0xE8, fields({0, sector})}, {}, nullptr, 0, nullptr, 0);
}
std::uint32_t CRtsHub::HID_ErasePareBank() {
  return hid_command({0x40, 0xE8, fields({0x00, 0x01})}, {}, nullptr, 0, nullptr, 0);
}
std::uint32_t CRtsHub::HID_WriteFlash(std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
  if (length > hid_max_write) return status_error;
  hid_head head{0x40, 0xC8, {}};
  put32(head.fields.data(), address);
  head.fields[4] = static_cast<std::uint8_t>(length);
  head.fields[5] = static_cast<std::uint8_t>(length >> 8);
  return hid_command(head, {}, data, length, nullptr, 0);
}
std::uint32_t CRtsHub::HID_ReadFlash(std::uint32_t address, std::uint8_t* data, std::uint16_t length) {
  if (length > hid_max_read) return status_error;
  hid_head head{0xC0, 0xD8, {}};
  put32(head.fields.data(), address);
  head.fields[4] = static_cast<std::uint8_t>(length);
  head.fields[5] = static_cast<std::uint8_t>(length >> 8);
  return hid_command(head, {}, nullptr, 0, data, length);
}
std::uint32_t CRtsHub::HID_HubReset() { return hid_command({0x40, 0x01, {}}, {}, nullptr, 0, nullptr, 0); }
std::uint32_t CRtsHub::HID_HubResetRom() { return hid_command({0x40, 0x00, {}}, {}, nullptr, 0, nullptr, 0); }
std::uint32_t CRtsHub::HID_HubResetCode(std::uint8_t a, std::uint8_t b) {
  return hid_command({0x40, 0xE9, fields({a, b})}, {}, nullptr, 0, nullptr, 0);
}
std::uint32_t CRtsHub::HID_EnableHighClockMode(std::uint8_t value) {
  return hid_command({0x40, 0x06, fields({value})}, {}, nullptr, 0, nullptr, 0);
}
std::uint32_t CRtsHub::HID_VerifyUpdateFW(std::uint8_t& answer) {
  return hid_command({0x40, 0xD9, fields({0x01})}, {}, nullptr, 0, &answer, 1);
}

// ---- a PD controller and a scalar behind the HID I2C channel ----

std::optional<std::uint8_t> CRtsHub::wait_smbusready() {
  const auto deadline = fwu::deadline_after(smbus_ready_limit);
  while (true) {
    std::uint8_t ready = 0;
    if (HID_I2C_Read(0, 0, &ready, 1, pd_slave, pd_speed) == 0 && ready != 0) return ready;
    if (fwu::expired(deadline)) return std::nullopt;
    fwu::sleep_for(smbus_poll);
  }
}

bool CRtsHub::pd_write(std::vector<std::uint8_t> bytes) {
  if (HID_I2C_Write(bytes.data(), static_cast<int>(bytes.size()), pd_slave, pd_speed) != 0) return false;
  return wait_smbusready().has_value();
}

bool CRtsHub::PD_VdCmdEnable(std::uint8_t value) { return pd_write({0x01, 0x03, 0xDA, 0x0B, value}); }

bool CRtsHub::PD_Status(std::uint8_t* data, std::size_t length) {
  if (HID_I2C_Write(std::array<std::uint8_t, 5>{0x3A, 0x03, 0, 0, 20}.data(), 5, pd_slave, pd_speed) != 0) return false;
  auto ready = wait_smbusready();
  if (!ready || *ready != 1) return false;
  std::array<std::uint8_t, 21> status{};
  if (HID_I2C_Read(0x80, 1, status.data(), status.size(), pd_slave, pd_speed) != 0) return false;
  std::memcpy(data, status.data(), std::min(length, status.size()));
  return true;
}

bool CRtsHub::PD_WriteFlash(bool first, std::uint32_t address, const std::uint8_t* data, std::uint8_t length) {
  const std::uint8_t command = first ? (address <= 0xFFFF ? 4 : 6) : (address <= 0xFFFF ? 0x13 : 0x14);
  std::vector<std::uint8_t> bytes{command, static_cast<std::uint8_t>(length + 3), static_cast<std::uint8_t>(address),
                                  static_cast<std::uint8_t>(address >> 8), length};
  bytes.insert(bytes.end(), data, data + length);
  if (bytes.size() > hid_max_write) return false;
  return pd_write(std::move(bytes));
}

bool CRtsHub::PD_SmbusISPValid() { return pd_write({0x16, 0x01, 0x01}); }

bool CRtsHub::Scalar_Reset2Flash() {
  std::uint8_t value = 0;
  if (HID_I2C_Read(0xEE, 1, &value, 1, pd_slave, pd_speed) != 0) return false;
  value = static_cast<std::uint8_t>((value & 0xFC) | 1);
  return HID_I2C_Write2(0xEE, 1, &value, 1, pd_slave, pd_speed) == 0;
}

bool CRtsHub::PD_Reset2Flash() { return Scalar_Reset2Flash() && pd_write({0x05, 0x03, 0xDA, 0x0B, 0x01}); }

bool CRtsHub::Scalar_Set2ISPMode() {
  const std::uint8_t enter[2] = {0x6F, 0x80};
  if (HID_I2C_Write(enter, 2, pd_slave, pd_speed) != 0) return false;
  const auto deadline = fwu::deadline_after(smbus_ready_limit);
  while (true) {
    std::uint8_t value = 0;
    if (HID_I2C_Read(0x6F, 1, &value, 1, pd_slave, pd_speed) == 0 && (value & 0x80)) return true;
    if (fwu::expired(deadline)) return false;
    fwu::sleep_for(smbus_poll);
  }
}

}  // namespace rts::bridge
