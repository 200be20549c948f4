// The dongle adapter's view of a DFU download: find and open the dongle's DFU HID interface,
// download a DFU file on a thread of its own, poll the progress, reset the device. Unlike the
// layers below it, this one throws.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "fwupdaters/halvo_dongle/hid_dfu/csr_hid_dfu.h"
#include "fwupdaters/halvo_dongle/logger.h"

namespace hiddfu {

struct hiddfu_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class IHidDfuConnection {
 public:
  virtual ~IHidDfuConnection() = default;
  virtual bool open(std::uint16_t idVendor, std::uint16_t idProduct, std::uint16_t usagePage, std::uint16_t usage,
                    bool quiet) = 0;
  virtual void upgradeDevices(const char* firmwarePath) = 0;
  virtual int getUpgradeProgress() = 0;
  virtual bool resetDevices() = 0;
  virtual int getLastError() = 0;
  virtual std::uint16_t getDeviceCount() = 0;
};

std::unique_ptr<IHidDfuConnection> createConnectionHandler(hvx::logger& log);

// Reads and checks a DFU file as an upgrade will (its size, suffix and CRC, a payload the
// records' block numbers can count) without a device, so that a caller can refuse it before
// the device leaves its application mode. Throws brenvik::brenvik_error "Firmware update
// failed." (after the engine's line for a payload too large) when the upgrade would refuse it.
void checkFirmwareFile(const char* firmwarePath, hvx::logger& log);

}  // namespace hiddfu

namespace brenvik {

struct brenvik_error : hiddfu::hiddfu_error {
  using hiddfu::hiddfu_error::hiddfu_error;
};

class HidDfuConnection final : public hiddfu::IHidDfuConnection {
 public:
  explicit HidDfuConnection(hvx::logger& log);
  ~HidDfuConnection() override;

  bool open(std::uint16_t idVendor, std::uint16_t idProduct, std::uint16_t usagePage, std::uint16_t usage,
            bool quiet) override;
  void upgradeDevices(const char* firmwarePath) override;
  int getUpgradeProgress() override;
  bool resetDevices() override;
  int getLastError() override { return m_last_error; }
  std::uint16_t getDeviceCount() override { return m_device_count; }
  // Whether an upgrade holds the busy lock.
  bool isRunning();

 private:
  void upgrade(std::string path);

  hvx::logger& m_log;
  int m_last_error = -1;
  std::uint16_t m_device_count = 0;
  std::thread m_thread;
  std::recursive_mutex m_busy;
  std::mutex m_started_lock;  // the thread has taken the busy lock
  std::condition_variable m_started;
  bool m_holding = false;
  bk::CsrHidDfu m_engine;
  std::atomic<std::uint8_t> m_progress{0};
  std::atomic<std::uint8_t> m_failed{0};
};

}  // namespace brenvik
