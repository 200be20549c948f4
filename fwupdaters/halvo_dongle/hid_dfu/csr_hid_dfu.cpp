#include "fwupdaters/halvo_dongle/hid_dfu/csr_hid_dfu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/util/fwu_clock.h"
#include "fwupdaters/halvo_dongle/hid_dfu/precision_timer.h"

namespace bk {
namespace {

constexpr std::uint8_t kDataReport = 1;
constexpr std::uint8_t kStatusReport = 2;
constexpr std::uint8_t kCommandReport = 3;
constexpr std::uint8_t kDownloadRequest = 1;
constexpr std::uint8_t kClearStatus = 0x04;
constexpr std::uint8_t kReset = 0xFF;
constexpr std::size_t kStatusSize = 7;
constexpr unsigned kReacquireMs = 5000;
constexpr unsigned kReacquireStepMs = 50;
constexpr unsigned kRetryMs = 1000;
constexpr unsigned kWaitSliceMs = 10;

double clamp100(double v) { return std::clamp(v, 0.0, 100.0); }

// Seconds of real time that `ms` of the updaters' time take.
double realSeconds(double ms) {
  const auto scaled = hvx::fwu::clock::scaled(std::chrono::duration<double, std::milli>(ms));
  return std::chrono::duration<double>(scaled).count();
}

}  // namespace

CsrHidDfu::CsrHidDfu(hvx::logger& log) : m_log(log), m_engine(log) {}

CsrHidDfu::~CsrHidDfu() { disconnect(); }

void CsrHidDfu::forget() {
  m_location = 0;
  m_usage = 0;
  m_usage_page = 0;
  m_index = 0;
}

bool CsrHidDfu::connect(const UsbIdentifier& device, std::uint16_t usage, std::uint16_t usagePage,
                        std::uint32_t index) {
  return connect(device.location(), device.vendor(), device.product(), usage, usagePage, index);
}

bool CsrHidDfu::connect(std::uint32_t location, std::uint16_t vendor, std::uint16_t product, std::uint16_t usage,
                        std::uint16_t usagePage, std::uint32_t index) {
  disconnect();
  if (!m_engine.open(location, vendor, product, usage, usagePage, index)) return false;
  m_location = m_engine.locationId();
  m_usage = usage;
  m_usage_page = usagePage;
  m_index = index;
  return true;
}

void CsrHidDfu::disconnect() {
  forget();
  m_engine.close();
}

void CsrHidDfu::setProgressCallbackInterval(double interval) { m_interval = std::clamp(interval, 0.1, 100.0); }

bool CsrHidDfu::getDeviceStatus(unsigned& state, unsigned& pollTimeoutMs, unsigned& stringIndex) {
  state = kStateUnknown;
  pollTimeoutMs = 0;
  stringIndex = 0;
  std::vector<std::uint8_t> report;
  if (!m_engine.getReport(kStatusReport, report, true)) return false;
  if (report.size() != kStatusSize || report[0] != kStatusReport) {
    m_log.error() << "CsrHidDfu::getDeviceStatus: get-status returned malformed data" << std::endl;
    return false;
  }
  state = report[5];
  pollTimeoutMs = report[2] | (report[3] << 8) | (report[4] << 16);
  stringIndex = report[6];
  return true;
}

bool CsrHidDfu::command(std::uint8_t code, const char* operation, const char* failure) {
  if (!m_engine.isPresent()) return false;
  const std::uint8_t report[2] = {kCommandReport, code};
  const bool sent = m_engine.setReport(kCommandReport, report, sizeof report, true);
  if (!sent) m_log.error() << operation << ": " << failure << std::endl;
  return sent;
}

bool CsrHidDfu::clearDeviceStatus() {
  return command(kClearStatus, "CsrHidDfu::clearDeviceStatus", "failed to clear device status");
}

bool CsrHidDfu::reset() { return command(kReset, "CsrHidDfu::reset", "failed to reset device"); }

bool CsrHidDfu::setDeviceToIdle() {
  unsigned state = 0, poll = 0, index = 0;
  bool read = getDeviceStatus(state, poll, index);
  if (read && state == kStateIdle) return true;
  if (read && state == kStateError) {
    clearDeviceStatus();
    if (getDeviceStatus(state, poll, index) && state == kStateIdle) return true;
    m_log.error() << "CsrHidDfu::setDeviceToIdle: failed to clear device error - final state " << state << ", "
                  << index << std::endl;
    return false;
  }
  // Any other state: reset the device and find it again at its location.
  if (!reset()) return false;
  const std::uint32_t location = m_location;
  const std::uint16_t usage = m_usage, usagePage = m_usage_page;
  const std::uint32_t instance = m_index;
  m_engine.close();
  const PrecisionTimer timer;
  while (timer.elapsed() < realSeconds(kReacquireMs)) {
    wait(kReacquireStepMs);
    if (m_engine.open(location, 0, 0, usage, usagePage, instance)) break;
  }
  if (!m_engine.isPresent()) {
    m_log.error() << "CsrHidDfu::setDeviceToIdle: timeout reaquiring device after reset" << std::endl;
    return false;
  }
  read = getDeviceStatus(state, poll, index);
  if (state != kStateError) return read && state == kStateIdle;
  clearDeviceStatus();
  if (getDeviceStatus(state, poll, index) && state == kStateIdle) return true;
  m_log.error() << "CsrHidDfu::setDeviceToIdle: failed to clear device error after reset - final state " << state
                << ", " << index << std::endl;
  return false;
}

// Block numbers are 16 bits: a payload that needs more records is refused before anything is
// sent to the device.
bool CsrHidDfu::fitsInRecords(std::size_t size, hvx::logger& log) {
  const std::size_t records = (size + kMaxRecordData - 1) / kMaxRecordData;
  if (records <= kMaxRecords) return true;
  log.error() << "CsrHidDfu::update: firmware of " << size << " bytes needs " << records << " records, more than "
              << kMaxRecords << std::endl;
  return false;
}

bool CsrHidDfu::update(const ProgressCallback& progress, const DfuFirmware& firmware, bool waitPollTimeout) {
  const std::size_t size = firmware.size();
  if (!fitsInRecords(size, m_log)) return false;
  if (!setDeviceToIdle()) {
    m_log.error() << "CsrHidDfu::update: unable to return device to idle - device may be non functional"
                  << std::endl;
    return false;
  }
  // A never-filled image (nothing loaded or set: every field its default) holds nothing.
  if (firmware.equals(DfuFirmware())) return false;

  std::vector<std::uint8_t> record(kRecordSize, 0);
  unsigned pollTimeout = 0, state = 0, index = 0;
  startNotification(progress, download);

  const std::uint8_t* data = firmware.data();
  std::size_t remaining = size;
  std::size_t block = 0;
  for (; remaining > 0; ++block) {
    const std::size_t length = std::min(remaining, kMaxRecordData);
    std::fill(record.begin(), record.end(), 0);
    record[0] = kDataReport;
    record[1] = kDownloadRequest;
    record[2] = static_cast<std::uint8_t>(block);
    record[3] = static_cast<std::uint8_t>(block >> 8);
    record[4] = static_cast<std::uint8_t>(length);
    record[5] = static_cast<std::uint8_t>(length >> 8);
    std::memcpy(record.data() + kRecordHeader, data + (size - remaining), length);
    if (!m_engine.setReport(kDataReport, record, true)) {
      m_log.error() << "CsrHidDfu::update: error writing record @" << block << " - device may be corrupt"
                    << std::endl;
      return false;
    }
    if (waitPollTimeout) wait(pollTimeout);
    remaining -= length;
    sendNotification(progress, static_cast<double>(size - remaining) / static_cast<double>(size) * 75.0, download,
                     false);

    bool read = getDeviceStatus(state, pollTimeout, index);
    if (!read || state == kStateDownloadBusy) {
      if (read)
        m_log.info() << "CsrHidDfu::update: getDeviceStatus() returned state DownloadBusy." << std::endl;
      else
        m_log.error() << "CsrHidDfu::update: getDeviceStatus() failed." << std::endl;
      m_log.info() << "CsrHidDfu::update: waiting(1s) before second retry to getDeviceStatus." << std::endl;
      wait(kRetryMs);
      if (!getDeviceStatus(state, pollTimeout, index))
        m_log.error() << "CsrHidDfu::update: after 1s, getDeviceStatus() failed again." << std::endl;
    }
    if (state != kStateDownloadIdle) {
      m_log.error() << "CsrHidDfu::update: device state error " << state << ", " << index << " @" << block
                    << std::endl;
      return false;
    }
  }

  // The zero-length record closes the download.
  std::fill(record.begin(), record.end(), 0);
  record[0] = kDataReport;
  record[1] = kDownloadRequest;
  record[2] = static_cast<std::uint8_t>(block);
  record[3] = static_cast<std::uint8_t>(block >> 8);
  if (!m_engine.setReport(kDataReport, record, true))
    m_log.error() << "CsrHidDfu::update: error writing final record @" << block << " - device may be corrupt"
                  << std::endl;

  if (pollTimeout >= 1001) wait(pollTimeout - 1000, progress, 75.0, 100.0, finalPhase);
  if (progress) sendNotification(progress, 100.0, finalPhase, true);

  if (!getDeviceStatus(state, pollTimeout, index) || state != kStateIdle)
    m_log.error() << "CsrHidDfu::update: warning - unexpected device state after update " << state << ", " << index
                  << std::endl;
  return true;
}

bool CsrHidDfu::backup(const ProgressCallback& progress, DfuFirmware& firmware) {
  firmware.clear();
  if (!setDeviceToIdle()) return false;
  firmware.setVendorId(m_engine.idVendor());
  firmware.setProductId(m_engine.idProduct());
  firmware.setDeviceRelease(m_engine.deviceReleaseNumber());

  std::size_t expected = 0;
  bool complete = false;
  std::vector<std::uint8_t> report;
  for (;;) {
    if (!m_engine.getReport(kDataReport, report, true)) {
      m_log.error() << "CsrHidDfu::backup: failed to read data from device" << std::endl;
      break;
    }
    if (report.size() <= 5) {
      m_log.error() << "CsrHidDfu::backup: short packet from device: " << report.size() << std::endl;
      break;
    }
    if (report[0] != kDataReport) {
      m_log.error() << "CsrHidDfu::backup: unexpected report ID: " << static_cast<unsigned>(report[0]) << std::endl;
      break;
    }
    const std::size_t length = report[1] | (report[2] << 8);
    if (length + kRecordHeader > report.size()) {
      m_log.error() << "CsrHidDfu::backup: device signalled implausible data size " << length << "/"
                    << report.size() << std::endl;
      break;
    }
    firmware.append(report.data() + kRecordHeader, length);
    if (expected == 0 && firmware.size() >= 14 && firmware.size() <= length + 14 &&
        std::memcmp(firmware.data(), "CSR-dfu", 7) == 0) {
      const std::uint8_t* p = firmware.data() + 10;
      expected = static_cast<std::size_t>(p[0]) | (static_cast<std::size_t>(p[1]) << 8) |
                 (static_cast<std::size_t>(p[2]) << 16) | (static_cast<std::size_t>(p[3]) << 24);
    }
    const double percent =
        expected == 0 ? 100.0 : std::min(100.0, static_cast<double>(firmware.size()) * 100.0 / expected);
    sendNotification(progress, percent, upload, false);
    if (!(report.size() >= m_engine.maxFeatureReportSize() && report.size() <= length + kRecordHeader)) {
      complete = true;
      break;
    }
  }
  if (progress) sendNotification(progress, 100.0, upload, true);
  if (!complete) firmware.clear();
  return complete;
}

void CsrHidDfu::wait(unsigned ms) {
  const PrecisionTimer timer;
  const double target = realSeconds(ms);
  hvx::fwu::clock::sleep_for(std::chrono::milliseconds(ms));
  const double left = target - timer.elapsed();
  if (left > 0) PrecisionTimer::sleep(left);
}

void CsrHidDfu::wait(unsigned ms, const ProgressCallback& progress, double fromPercent, double toPercent,
                     Activity activity) {
  for (unsigned done = 0; done < ms;) {
    const unsigned slice = std::min(kWaitSliceMs, ms - done);
    wait(slice);
    done += slice;
    if (!progress) continue;
    if (fromPercent <= toPercent)
      sendNotification(progress, fromPercent + (toPercent - fromPercent) * done / ms, activity, false);
    else
      sendNotification(progress, toPercent, activity, false);
  }
}

void CsrHidDfu::startNotification(const ProgressCallback& progress, Activity activity) {
  m_last = -100;
  if (m_interval <= 100 && progress) {
    m_last = 0;
    progress(0, activity);
  }
}

void CsrHidDfu::sendNotification(const ProgressCallback& progress, double percent, Activity activity, bool force) {
  percent = clamp100(percent);
  if (!force) {
    if (std::fabs(m_last - percent) < m_interval) return;
    m_last = percent;
  }
  if (progress) progress(percent, activity);
}

}  // namespace bk
