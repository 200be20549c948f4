// The receiver's register protocol and the tunnel to its paired devices.
#include "fwupdaters/vexo/dongle.h"

#include <chrono>

#include "common/util/fwu_clock.h"
#include "fwupdaters/vexo/target.h"
#include "hardware_device/log_manager.hpp"

namespace dongle {

namespace {

using hardware_device::LogManager;
constexpr int error = hardware_device::LOG_SEVERITY_ERROR;
constexpr int warning = hardware_device::LOG_SEVERITY_WARNING;
constexpr int info = hardware_device::LOG_SEVERITY_INFO;

constexpr std::uint8_t short_report = 0x10;
constexpr std::uint8_t long_report = 0x11;
constexpr std::uint8_t receiver_index = 0xFF;
constexpr std::size_t short_size = 7;
constexpr std::size_t long_size = 20;
constexpr std::size_t short_request = 5;
constexpr std::uint8_t set_short = 0x80, get_short = 0x81, set_long = 0x82, get_long = 0x83;
constexpr std::uint8_t validation_register = 0x00, zintra_entity = 0xF4, plexor_info = 0xF1, dfu_control = 0xF5,
                       plexor_dfu = 0xF0;
// The receiver's answer time: a request time-out of the receiver protocol, not scaled.
constexpr auto answer_wait = std::chrono::seconds(2);

}  // namespace

DongleDevice::DongleDevice(std::shared_ptr<hardware_device::IHardwareDevice> transport)
    : BaseDevice(std::move(transport)) {}

DongleDevice::~DongleDevice() { deinit(); }

std::uint8_t DongleDevice::bcd(std::uint8_t byte) {
  const int high = byte >> 4;
  const int low = byte & 0x0F;
  if (high > 9) return 0;
  if (low > 9) return static_cast<std::uint8_t>(high);
  return static_cast<std::uint8_t>(high * 10 + low);
}

bool DongleDevice::write_request(const bytes& request) {
  if (request.size() > short_request) {
    if (!m_secondary) {
      LogManager::log(error, "[DONGLE] [%s] Unsupported request for internal write!\n", m_debug_id.c_str());
      return false;
    }
    bytes report{long_report, receiver_index};
    report.insert(report.end(), request.begin(), request.end());
    report.resize(long_size, 0);
    return m_secondary->write(report);
  }
  bytes report{short_report, receiver_index};
  report.insert(report.end(), request.begin(), request.end());
  report.resize(short_size, 0);
  return m_device->write(report);
}

bool DongleDevice::read_request(const bytes& request, bytes& value) {
  std::unique_lock held(m_lock);
  m_response.clear();
  held.unlock();
  if (!write_request(request)) {
    LogManager::log(error, "[DONGLE] [%s] Write internal failed!\n", m_debug_id.c_str());
    return false;
  }
  held.lock();
  if (!m_condition.wait_for(held, answer_wait, [this] { return !m_response.empty(); })) {
    LogManager::log(error, "[DONGLE] [%s] Read internal failed by timeout!\n", m_debug_id.c_str());
    return false;
  }
  const bytes answer = m_response;
  if (answer.size() <= 2) return false;
  value.assign(answer.begin() + 2, answer.end());
  return true;
}

bool DongleDevice::setRegister(std::uint8_t address, const bytes& value) {
  bytes request{set_short, address};
  request.insert(request.end(), value.begin(), value.end());
  return write_request(request);
}

bool DongleDevice::getRegister(std::uint8_t address, bytes& value, const bytes& parameters) {
  bytes request{get_short, address};
  request.insert(request.end(), parameters.begin(), parameters.end());
  return read_request(request, value);
}

bool DongleDevice::setLongRegister(std::uint8_t address, const bytes& value) {
  bytes request{set_long, address};
  request.insert(request.end(), value.begin(), value.end());
  return write_request(request);
}

bool DongleDevice::getLongRegister(std::uint8_t address, bytes& value, const bytes& parameters) {
  bytes request{get_long, address};
  request.insert(request.end(), parameters.begin(), parameters.end());
  return read_request(request, value);
}

bool DongleDevice::onRead(const std::vector<std::uint8_t>& report) {
  if (report.size() >= 3 && report[1] == receiver_index) {
    std::lock_guard held(m_lock);
    // The first report after the request is the answer.
    if (m_response.empty()) m_response.assign(report.begin() + 2, report.end());
  }
  m_condition.notify_all();
  return true;
}

void DongleDevice::onReadFail() {
  LogManager::log(error, "[DONGLE] [%s] Device read failed. Seems we lost connection with the device\n",
                  m_debug_id.c_str());
}

bool DongleDevice::validate(std::uint8_t attempts) {
  for (std::uint8_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
    bytes value;
    if (getRegister(validation_register, value, {}) && value.size() > 2) return true;
  }
  return false;
}

bool DongleDevice::initSecondaryDevice() {
  const std::string path = ::util::get_path_for_usage_page(m_device->path(), m_device->usage_page(),
                                                         hvx::vexo_updater::tunnel_usage);
  m_secondary = std::make_unique<hardware_device::HIDDevice>(m_device->vid(), m_device->pid(), m_device->usage_page(),
                                                             hvx::vexo_updater::tunnel_usage,
                                                             m_device->serial_number(), path);
  if (!m_secondary->init()) return false;
  m_secondary->start_reading([this](const std::vector<std::uint8_t>& report) { return onRead(report); },
                             [this] { onReadFail(); });
  return true;
}

bool DongleDevice::getZintraFwInfo(hardware_device::FirmwareVersion& version) {
  for (int entity = 0; entity <= 254; ++entity) {
    bytes value;
    if (!getLongRegister(zintra_entity, value, {static_cast<std::uint8_t>(entity)}) || value.size() < 5) break;
    if (value[0] != 0) continue;
    version = hardware_device::FirmwareVersion(bcd(value[1]), bcd(value[2]), bcd(value[3]), bcd(value[4]), 0);
    return true;
  }
  LogManager::log(error, "[DONGLE] [%s] Could not find Main application entity!\n", m_debug_id.c_str());
  return false;
}

bool DongleDevice::getPlexorFwInfo(hardware_device::FirmwareVersion& version) {
  bytes words[2];
  for (std::uint8_t which = 1; which <= 2; ++which) {
    bytes& value = words[which - 1];
    if (!getRegister(plexor_info, value, {which}) || value.size() < 3) return false;
    if (value[0] != which) {
      LogManager::log(error, "[DONGLE] [%s] Response entity doesn't match!\n", m_debug_id.c_str());
      return false;
    }
  }
  version = hardware_device::FirmwareVersion(bcd(words[0][1]), bcd(words[0][2]), bcd(words[1][1]), bcd(words[1][2]), 0);
  return true;
}

bool DongleDevice::getDfuControl(bool& enabled, std::uint8_t& timeout_s, std::uint8_t& action) {
  bytes value;
  if (!getLongRegister(dfu_control, value, {}) || value.size() < 3) return false;
  enabled = (value[0] & 1) != 0;
  timeout_s = value[1];
  action = value[2];
  return true;
}

bool DongleDevice::setDfuControl(bool enable) {
  return setLongRegister(dfu_control, {static_cast<std::uint8_t>(enable ? 1 : 0), 0, 0, 0, zintra_dfu_marker[0],
                                       zintra_dfu_marker[1], zintra_dfu_marker[2]});
}

bool DongleDevice::enterDfu() {
  return setRegister(plexor_dfu, bytes(plexor_dfu_marker.begin(), plexor_dfu_marker.end()));
}

bool DongleDevice::init() {
  BaseDevice::init();
  if (!validate(3)) {
    LogManager::log(error, "[DONGLE] [%s] Validation on init TIMEOUT!\n", m_debug_id.c_str());
    return false;
  }
  if (!initSecondaryDevice()) {
    LogManager::log(error, "[DONGLE] [%s] Init dongle secondary device failed!\n", m_debug_id.c_str());
    return false;
  }
  if (getZintraFwInfo(m_version)) {
    m_type = zintra;
    LogManager::log(info, "[DONGLE] [%s] Detected Zintra dongle device\n", m_debug_id.c_str());
    return true;
  }
  if (getPlexorFwInfo(m_version)) {
    m_type = plexor;
    LogManager::log(info, "[DONGLE] [%s] Detected Plexor dongle device\n", m_debug_id.c_str());
    return true;
  }
  LogManager::log(error, "[DONGLE] [%s] Dongle device init failed!\n", m_debug_id.c_str());
  return false;
}

void DongleDevice::deinit() {
  LogManager::log(info, "[DONGLE] [%s] Destroying DongleDevice\n", m_debug_id.c_str());
  BaseDevice::deinit();
  if (m_secondary) m_secondary->deinit();
  m_secondary.reset();
  m_version = hardware_device::FirmwareVersion(0, 0, 0, 0, 0);
  m_type = undetermined;
}

bool DongleDevice::enterDfuMode(std::uint8_t& timeout_s, std::uint8_t& action) {
  switch (m_type) {
    case plexor:
      timeout_s = 0;
      action = 0;
      if (enterDfu()) return true;
      LogManager::log(error, "[DONGLE] [%s] Entering to DFU mode failed for enterDfu!\n", m_debug_id.c_str());
      return false;
    case zintra: {
      bool enabled = false;
      if (!getDfuControl(enabled, timeout_s, action)) {
        LogManager::log(error, "[DONGLE] [%s] Entering to DFU mode failed for getDfuControl!\n", m_debug_id.c_str());
        return false;
      }
      if (enabled) return true;
      if (!setDfuControl(true))
        LogManager::log(warning, "[DONGLE] [%s] Entering to DFU mode failed for setDfuControl!\n", m_debug_id.c_str());
      return true;
    }
    default:
      LogManager::log(error, "[DONGLE] [%s] Entering to DFU mode for unsupported dongle type!\n", m_debug_id.c_str());
      return false;
  }
}

std::shared_ptr<IDongleDevice> DongleDeviceFactory::create(std::shared_ptr<hardware_device::IHardwareDevice> transport) {
  return std::make_shared<DongleDevice>(std::move(transport));
}

TunnelDevice::TunnelDevice(const std::string& path, std::uint8_t index) : HIDDevice(path), m_index(index) {}

TunnelDevice::TunnelDevice(int vid, int pid, int usage_page, int usage, const std::string& serial, std::uint8_t index)
    : HIDDevice(vid, pid, usage_page, usage, serial), m_index(index) {}

void TunnelDevice::start_reading(data_callback on_data, stop_callback on_stop) {
  const std::uint8_t index = m_index;
  HardwareDevice::start_reading(
      [index, on_data = std::move(on_data)](const std::vector<std::uint8_t>& report) {
        if (!on_data || report.size() < 3 || report[1] != index || report[1] == receiver_index) return false;
        std::vector<std::uint8_t> own = report;
        own[1] = receiver_index;
        return on_data(own);
      },
      std::move(on_stop));
}

bool TunnelDevice::write(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 3 || (bytes.size() == 2 && bytes[1] == receiver_index)) {
    std::vector<std::uint8_t> copy = bytes;
    copy[1] = m_index;
    return HardwareDevice::write(copy);
  }
  return false;
}

}  // namespace dongle
