// The dongle chip's HID DFU: the USB DFU state machine carried in HID feature reports. Brings
// the device to its idle state, downloads a DFU file's payload record by record with a status
// check after each, waits out the device's final busy time and reports progress; also uploads
// the device's firmware, clears its status and resets it. Never throws: a failure is a false
// result and one line on the logger's error stream.
#pragma once

#include <cstdint>
#include <functional>

#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"
#include "fwupdaters/halvo_dongle/hid_dfu/hid_engine.h"
#include "fwupdaters/halvo_dongle/hid_dfu/usb_discovery.h"
#include "fwupdaters/halvo_dongle/logger.h"

namespace bk {

class CsrHidDfu {
 public:
  enum Activity { upload = 1, download = 2, finalPhase = 3 };
  using ProgressCallback = std::function<void(double percent, Activity activity)>;

  // The device's DFU states the engine tells apart, and the value of an unread status.
  static constexpr unsigned kStateIdle = 2;
  static constexpr unsigned kStateDownloadBusy = 4;
  static constexpr unsigned kStateDownloadIdle = 5;
  static constexpr unsigned kStateError = 10;
  static constexpr unsigned kStateUnknown = 256;
  // A record: report id, request, block (2), length (2), at most 1017 data bytes.
  static constexpr std::size_t kRecordSize = 1023;
  static constexpr std::size_t kRecordHeader = 6;
  static constexpr std::size_t kMaxRecordData = kRecordSize - kRecordHeader;
  // Block numbers are 16 bits, and the closing record takes the number after the last data
  // record's: 65,535 data records at most, or the closing one's number would wrap to 0.
  static constexpr std::size_t kMaxRecords = 65535;

  explicit CsrHidDfu(hvx::logger& log);
  ~CsrHidDfu();
  CsrHidDfu(const CsrHidDfu&) = delete;
  CsrHidDfu& operator=(const CsrHidDfu&) = delete;

  bool connect(const UsbIdentifier& device, std::uint16_t usage, std::uint16_t usagePage, std::uint32_t index);
  bool connect(std::uint32_t location, std::uint16_t vendor, std::uint16_t product, std::uint16_t usage,
               std::uint16_t usagePage, std::uint32_t index);
  void disconnect();
  bool isConnected() const { return m_engine.isPresent(); }
  void setProgressCallbackInterval(double interval);
  double progressCallbackInterval() const { return m_interval; }

  bool getDeviceStatus(unsigned& state, unsigned& pollTimeoutMs, unsigned& stringIndex);
  bool clearDeviceStatus();
  bool reset();
  bool setDeviceToIdle();
  bool update(const ProgressCallback& progress, const DfuFirmware& firmware, bool waitPollTimeout);
  // Whether a payload of `size` bytes fits the 16-bit block numbers; the line why not otherwise.
  static bool fitsInRecords(std::size_t size, hvx::logger& log);
  bool backup(const ProgressCallback& progress, DfuFirmware& firmware);

  // Waits in the updaters' scaled time.
  void wait(unsigned ms);
  void wait(unsigned ms, const ProgressCallback& progress, double fromPercent, double toPercent, Activity activity);
  void startNotification(const ProgressCallback& progress, Activity activity);
  void sendNotification(const ProgressCallback& progress, double percent, Activity activity, bool force);

  HidEngine& engine() { return m_engine; }

 private:
  bool command(std::uint8_t code, const char* operation, const char* failure);
  void forget();

  hvx::logger& m_log;
  HidEngine m_engine;
  double m_interval = 0.25;
  double m_last = 0;
  std::uint32_t m_location = 0;
  std::uint16_t m_usage = 0;
  std::uint16_t m_usage_page = 0;
  std::uint32_t m_index = 0;
};

}  // namespace bk
