#include "fwupdaters/halvo_dongle/hid_dfu/hid_dfu_connection.h"

#include <vector>

#include "fwupdaters/halvo_dongle/hid_dfu/dfu_firmware.h"
#include "fwupdaters/halvo_dongle/hid_dfu/usb_discovery.h"
#include "hardware_device/device_address.hpp"

namespace {

// The connection's word for an upgrade that failed, the file's refusal included.
constexpr char kUpdateFailed[] = "Firmware update failed.";

}  // namespace

namespace hiddfu {

std::unique_ptr<IHidDfuConnection> createConnectionHandler(hvx::logger& log) {
  return std::make_unique<brenvik::HidDfuConnection>(log);
}

void checkFirmwareFile(const char* firmwarePath, hvx::logger& log) {
  bk::DfuFirmware image;
  // The suffix first: a file that is no DFU file is refused from its last bytes, unread.
  const bool loaded = firmwarePath != nullptr && image.load(firmwarePath, true) && image.load(firmwarePath, false);
  if (!loaded || !bk::CsrHidDfu::fitsInRecords(image.size(), log)) throw brenvik::brenvik_error(kUpdateFailed);
}

}  // namespace hiddfu

namespace brenvik {

HidDfuConnection::HidDfuConnection(hvx::logger& log) : m_log(log), m_engine(log) {}

HidDfuConnection::~HidDfuConnection() {
  if (m_thread.joinable()) m_thread.join();
  if (!isRunning()) m_engine.disconnect();
}

bool HidDfuConnection::isRunning() {
  if (!m_busy.try_lock()) return true;
  m_busy.unlock();
  return false;
}

bool HidDfuConnection::open(std::uint16_t idVendor, std::uint16_t idProduct, std::uint16_t usagePage,
                            std::uint16_t usage, bool quiet) {
  if (isRunning()) return false;
  m_last_error = -1;
  std::vector<bk::UsbIdentifier> devices;
  {
    bk::UsbDiscovery discovery(m_log);
    discovery.setFilter(idVendor, idProduct);
    discovery.start();
    discovery.getDevices(devices);
    discovery.stop();
  }
  m_device_count = static_cast<std::uint16_t>(devices.size());
  if (devices.empty()) {
    if (quiet) return false;
    throw brenvik_error("Cannot find dfu-device " + hvx::format_device_address(idVendor, idProduct) + ".");
  }
  if (devices.size() > 1) {
    std::string list;
    for (const auto& d : devices) list += (list.empty() ? "" : ", ") + d.string();
    m_log.info() << "Found " << devices.size() << " devices that match "
                 << hvx::format_device_address(idVendor, idProduct) << " criterion: " << list << "." << std::endl;
  }
  const bk::UsbIdentifier& first = devices.front();
  if (!m_engine.connect(first, usage, usagePage, 0))
    throw brenvik_error("Cannot connect to usb device " + first.string() + "/" +
                        hvx::format_device_address(first.vendor(), first.product(), usagePage, usage));
  return true;
}

void HidDfuConnection::upgradeDevices(const char* firmwarePath) {
  if (isRunning() || m_thread.joinable())
    throw brenvik_error("Unexpected HidDfuConnection::upgradeDevices, upgrade is already running.");
  std::string path = firmwarePath ? firmwarePath : "";
  m_failed = 0;
  m_progress = 0;
  // The thread holds the busy lock before this returns, so that the caller sees it busy.
  m_holding = false;
  m_thread = std::thread([this, path = std::move(path)]() mutable {
    std::lock_guard<std::recursive_mutex> busy(m_busy);
    {
      std::lock_guard<std::mutex> lock(m_started_lock);
      m_holding = true;
      m_started.notify_all();
    }
    upgrade(std::move(path));
  });
  {
    std::unique_lock<std::mutex> lock(m_started_lock);
    m_started.wait(lock, [this] { return m_holding; });
  }
  if (m_failed.load()) throw brenvik_error("Brenvik HID DFU Update failed.");
}

void HidDfuConnection::upgrade(std::string path) {
  try {
    bk::DfuFirmware image;
    const bool loaded = image.load(path.c_str(), false);
    m_failed = loaded ? 0 : 1;
    if (!loaded) return;
    const bool done = m_engine.update(
        [this](double percent, bk::CsrHidDfu::Activity) {
          m_progress = static_cast<std::uint8_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        },
        image, false);
    m_failed = done ? 0 : 1;
  } catch (const std::exception& e) {
    m_log.error() << "HidDfuConnection::upgradeDevices: " << e.what() << std::endl;
    m_failed = 1;
  } catch (...) {
    m_failed = 1;
  }
}

int HidDfuConnection::getUpgradeProgress() {
  if (m_failed.load()) throw brenvik_error(kUpdateFailed);
  const int progress = m_progress.load();
  if (progress == 100 && isRunning()) return 99;  // 100 only once the thread has let go
  return progress;
}

bool HidDfuConnection::resetDevices() {
  if (isRunning()) throw brenvik_error("Unexpected HidDfuConnection::resetDevices, other operation is already running.");
  if (!m_engine.reset()) throw brenvik_error("Brenvik HID DFU Reset failed.");
  return true;
}

}  // namespace brenvik
