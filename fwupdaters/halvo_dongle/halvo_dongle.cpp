// The Halvo dongle's vendor reports: three-byte output reports with report id 2 and a one-bit
// command word, and the version (06), data (04) and status (02 00) input reports.
#include "fwupdaters/halvo_dongle/halvo_dongle.h"

#include <chrono>
#include <string>
#include <thread>

#include "common/util/fwu_clock.h"

namespace hvx {

namespace {
constexpr std::uint8_t kCommandReport = 0x02;
constexpr std::uint8_t kVersionReport = 0x06;
constexpr std::uint8_t kDataReport = 0x04;
constexpr std::uint8_t kStatusReport = 0x02;
constexpr auto kVersionWait = std::chrono::seconds(7);
constexpr unsigned int kDisconnectWaitMs = 5000;

std::uint8_t bcd(std::uint8_t x) { return static_cast<std::uint8_t>((x >> 4) * 10 + (x & 0x0F)); }
}  // namespace

int HIDDeviceEx::read() {
  const int result = hardware_device::HIDDevice::read();
  if (result < 0) {
    std::lock_guard<std::mutex> lock(m_end_lock);
    m_read_ended = true;
    m_end_signal.notify_all();
  }
  return result;
}

bool HIDDeviceEx::wait_until_read_thread_finishes(unsigned int timeoutMs) {
  if (!m_read_thread.joinable()) return true;
  {
    std::unique_lock<std::mutex> lock(m_end_lock);
    if (!hvx::fwu::clock::wait_for(m_end_signal, lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_read_ended; }))
      return false;
  }
  // The read loop ends right after its failed read, with its line: the thread has ended (and
  // written that line) once it is joined.
  if (m_read_thread.joinable() && m_read_thread.get_id() != std::this_thread::get_id()) m_read_thread.join();
  return true;
}

namespace devices {

halvo_dongle::halvo_dongle(hvx::logger& log, std::shared_ptr<HIDDeviceEx> transport)
    : hardware_device::BaseDevice(transport), m_log(log), m_transport(std::move(transport)) {}

halvo_dongle::~halvo_dongle() { deinit(); }

bool halvo_dongle::init() {
  hardware_device::BaseDevice::init();
  if (!setVendorMode()) {
    m_log.error() << "Failed to set vendor mode" << std::endl;
    set_execution_state(error);
    return false;
  }
  return true;
}

bool halvo_dongle::send(std::uint8_t low, std::uint8_t high) { return m_device->write({kCommandReport, low, high}); }
bool halvo_dongle::setVendorMode() { return send(0x01, 0x00); }
bool halvo_dongle::enterPairingMode() { return send(0x08, 0x00); }
bool halvo_dongle::enterPageScan() { return send(0x20, 0x00); }
bool halvo_dongle::requestBtStatus() { return send(0x80, 0x00); }
bool halvo_dongle::requestBtAddress() { return send(0x00, 0x01); }
bool halvo_dongle::requestFwVersion() { return send(0x00, 0x80); }

bool halvo_dongle::readFirmwareVersion() {
  set_execution_state(waiting_for_version);
  if (!requestFwVersion()) {
    m_log.error() << "failed to request FW version" << std::endl;
    set_execution_state(error);
    return false;
  }
  std::unique_lock<std::mutex> lock(m_lock);
  return hvx::fwu::clock::wait_for(m_changed, lock, kVersionWait, [this] { return m_version_received; });
}

bool halvo_dongle::enterHidDFU() {
  m_log.set_quiet(true);  // the read failures of the coming disconnection are expected
  send(0x02, 0x00);
  m_log.info() << "Device " << debugId() << " commanded to switch into DFU mode."
               << " Waiting until it disconnects itself." << std::endl;
  const bool gone = m_transport->wait_until_read_thread_finishes(kDisconnectWaitMs);
  m_log.set_quiet(false);
  if (gone) {
    m_log.info() << "Device " << debugId() << " disconnected itself." << std::endl;
    return true;
  }
  m_log.error() << "Device " << debugId() << " did not disconnect itself after " << kDisconnectWaitMs << "ms."
                << " Entering DFU mode took too long." << std::endl;
  return false;
}

hardware_device::FirmwareVersion halvo_dongle::firmwareVersion() {
  std::lock_guard<std::mutex> lock(m_lock);
  return hardware_device::FirmwareVersion(m_major, m_minor, 0, m_build, m_model);
}

std::uint8_t halvo_dongle::model_id() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_model;
}

void halvo_dongle::set_execution_state(ExecutionState state) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_state = state;
  if (state == waiting_for_version) m_version_received = false;
}

halvo_dongle::ExecutionState halvo_dongle::execution_state() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state;
}

bool halvo_dongle::onRead(const std::vector<std::uint8_t>& report) {
  handleResponse(report);
  return true;
}

void halvo_dongle::onReadFail() { handleError(); }

void halvo_dongle::handleError() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_state = error;
}

void halvo_dongle::handleResponse(const std::vector<std::uint8_t>& report) {
  if (!report.empty()) {
    if (report[0] == kVersionReport) {
      if (report.size() >= 5) handleFirmwareVersionResponse(report);
    } else if (report[0] == kDataReport) {
      m_log.error() << "Unexpected data read." << std::endl;
    } else if (report[0] == kStatusReport && report.size() >= 2 && report[1] == 0x00) {
      handleStatusReponse(report);
    }
  }
  m_changed.notify_all();
}

void halvo_dongle::handleFirmwareVersionResponse(const std::vector<std::uint8_t>& report) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_major = bcd(report[1]);
  m_minor = bcd(report[2]);
  m_build = bcd(report[3]);
  m_model = report[4];
  m_version_received = true;
  if (m_state == waiting_for_version) m_state = version_received;
}

void halvo_dongle::handleStatusReponse(const std::vector<std::uint8_t>&) {
  m_log.error() << "Received unexpected status message." << std::endl;
}

}  // namespace devices
}  // namespace hvx
