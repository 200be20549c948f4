// HalvoDongleUpdater: the framework's program over the Halvo dongle adapter.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/halvo_dongle/errors.h"
#include "common/util/fwu_clock.h"
#include "fwupdaters/halvo_dongle/halvo_dongle.h"
#include "fwupdaters/halvo_dongle/hid_dfu/hid_dfu_connection.h"
#include "fwupdaters/halvo_dongle/logger.h"
#include "fwupdaters/halvo_dongle/target.h"
#include "hardware_device/build.hpp"
#include "hardware_device/device_address.hpp"
#include "hardware_device/hid_device.hpp"

namespace {

std::shared_ptr<hvx::HIDDeviceEx> findAndOpen_hidDevice(std::uint16_t vendor, std::uint16_t product,
                                                       std::uint16_t usagePage, std::uint16_t usage,
                                                       const std::string& id) {
  auto device = std::make_shared<hvx::HIDDeviceEx>(vendor, product, usagePage, usage, id);
  if (device->path().empty())
    throw hvx::hid_device_not_found_error("HID Device " +
                                          hvx::format_device_address(vendor, product, usagePage, usage, id) +
                                          " not found.");
  if (!device->init()) throw hvx::hid_device_error("Failed to init dongle transport channel");
  return device;
}

// The dongle in the mode its product id names, opened and answering.
std::unique_ptr<hvx::devices::halvo_dongle> connect_dongle(std::uint16_t vendor, std::uint16_t product,
                                                           const std::string& id, hvx::logger& log) {
  const hvx::usage_record r = hvx::usage_of(vendor, product);
  auto dongle = std::make_unique<hvx::devices::halvo_dongle>(
      log, findAndOpen_hidDevice(vendor, r.product, r.usagePage, r.usage, id));
  if (!dongle->init()) throw hvx::halvo_dongle_error("Connecting to dongle failed.");
  return dongle;
}

void switch_device_to_DFU_mode(std::uint16_t vendor, std::uint16_t product, const std::string& id,
                               hvx::logger& log) {
  const auto dongle = connect_dongle(vendor, product, id, log);
  if (!dongle->enterHidDFU()) throw hvx::halvo_dongle_error("Entering DFU mode failed.");
}

void sleep_ms(int ms) { hvx::fwu::clock::sleep_for(std::chrono::milliseconds(ms)); }

// The logger's error stream quiet while it lives.
class quiet_errors {
 public:
  explicit quiet_errors(hvx::logger& log) : m_log(log), m_was(log.quiet()) { log.set_quiet(true); }
  ~quiet_errors() { m_log.set_quiet(m_was); }
  quiet_errors(const quiet_errors&) = delete;
  quiet_errors& operator=(const quiet_errors&) = delete;

 private:
  hvx::logger& m_log;
  bool m_was;
};

// Whether the target's dongle waits in DFU mode: not attached under the application identity
// the target names, but under its family's DFU identity. An update cut off after the switch
// leaves it there, so the next run with the same target finds it and finishes the update.
// Looked for without a line (the error stream quiet): the target's own identity answers first
// where it is attached, and where neither is the task fails with its own lines as before.
bool waits_in_dfu_mode(std::uint16_t vendor, std::uint16_t product, const std::string& id, hvx::logger& log) {
  const hvx::usage_record a = hvx::usage_of(vendor, product);
  if (a.mode != hvx::application_mode) return false;
  const hvx::usage_record d = hvx::find_usage(hvx::dfu_mode, vendor, product);
  {
    const quiet_errors quiet(log);
    std::string path;
    hardware_device::io_service_handle service;
    if (hardware_device::util::find_device(vendor, a.product, a.usagePage, a.usage, id, path, service)) return false;
    if (!hiddfu::createConnectionHandler(log)->open(vendor, d.product, d.usagePage, d.usage, true)) return false;
  }
  log.info() << "Device " << hvx::format_device_address(vendor, d.product, d.usagePage, d.usage)
             << " found in DFU mode." << std::endl;
  return true;
}

// Polls the download's progress every 500 ms and passes each new value on, until 100.
void monitor_and_report_upgrade_progress(hiddfu::IHidDfuConnection& connection,
                                         const std::function<void(int)>& progress) {
  int last = 0;
  for (;;) {
    const int value = connection.getUpgradeProgress();  // throws for a failed download
    if (value != last && progress) progress(value);
    sleep_ms(500);
    if (value >= 100) return;
    last = value;
  }
}

void upgrade_and_reset_device(const std::string& firmware, std::uint16_t vendor, std::uint16_t product,
                              const std::function<void(int)>& progress, hvx::logger& log) {
  const hvx::usage_record d = hvx::find_usage(hvx::dfu_mode, vendor, product);
  auto connection = hiddfu::createConnectionHandler(log);
  // About 30 s for the dongle to appear in DFU mode; the last attempt says why it failed.
  int attempt = 1;
  for (;; ++attempt) {
    const bool quiet = attempt <= 60;
    if (connection->open(vendor, d.product, d.usagePage, d.usage, quiet)) break;
    sleep_ms(500);
  }
  log.info() << "Device " << hvx::format_device_address(vendor, d.product, d.usagePage, d.usage)
             << " opened in DFU mode on " << attempt << " attempt." << std::endl;
  log.info() << "FW uploading firmware... " << std::endl;
  connection->upgradeDevices(firmware.c_str());
  monitor_and_report_upgrade_progress(*connection, progress);
  log.info() << "FW firmware uploaded, restarting device... " << std::endl;
  sleep_ms(500);
  connection->resetDevices();
  sleep_ms(600);
}

// The dongle must come back in application mode and answer there.
void validate_device_after_reset(std::uint16_t vendor, std::uint16_t product, const std::string& id,
                                 hvx::logger& log) {
  const hvx::usage_record a = hvx::find_usage(hvx::application_mode, vendor, product);
  std::shared_ptr<hvx::HIDDeviceEx> device;
  for (int retries = 60;; --retries) {
    sleep_ms(500);
    try {
      device = findAndOpen_hidDevice(vendor, a.product, a.usagePage, a.usage, id);
      break;
    } catch (const hvx::hid_device_not_found_error&) {
      if (retries == 0)
        throw hvx::hid_device_not_found_error("Cannot connect to device " +
                                              hvx::format_device_address(vendor, product, a.usagePage, a.usage, id) +
                                              " after the reset.");
    }
  }
  hvx::devices::halvo_dongle dongle(log, device);
  if (!dongle.init()) throw std::runtime_error("Device did not respond correctly after the reset.");
  dongle.deinit();
}

void emergency_reset(std::uint16_t vendor, std::uint16_t product, hvx::logger& log) {
  const hvx::usage_record r = hvx::usage_of(vendor, product);
  auto connection = hiddfu::createConnectionHandler(log);
  sleep_ms(500);
  connection->open(vendor, r.product, r.usagePage, r.usage, false);
  connection->resetDevices();
}

// The target that names the dongle, split into its parts.
struct target_parts {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string id;
  std::string action;
};

// Runs `task` with its own logger, the device layer's lines sent to it, and the parsed target;
// what it throws becomes the result code and, but for the dongle's own, a line on the error stream.
template <typename Task>
hvx::result_code run_task(const std::string& target, Task task) {
  hvx::stdstreams_logger log;
  hardware_device::logger_redirector_installer redirect(log);
  try {
    target_parts t;
    hvx::parse_hvx_device_target_id(target, t.vendor, t.product, t.id, t.action);
    task(t, log);
    return 0;
  } catch (const hvx::halvo_dongle_error&) {
    return 1;  // the dongle object wrote its own line
  } catch (const std::exception& e) {
    log.error() << e.what() << std::endl;
    return 1;
  }
}

}  // namespace

class hvx::adapter::implementation {
 public:
  implementation() { hardware_device::enable_halvo_variants(true); }

  hvx::result_code read_fw_version(const std::string& target, const std::string&, std::string& version) {
    return run_task(target, [&](const target_parts& t, hvx::logger& log) {
      const std::uint16_t vendor = t.vendor, product = t.product;
      const std::string& id = t.id;
      // Each task's note comes before the look-up in the table that may refuse the product.
      if (t.action == "reset") {
        std::cout << "Doing emergency reset." << std::endl;
        emergency_reset(vendor, product, log);
        return;
      }
      if (t.action == "todfu") {
        if (hvx::usage_of(vendor, product).mode == hvx::dfu_mode) {
          std::cout << "Target ID already points to device in DFU mode." << std::endl;
          return;
        }
        std::cout << "Switching device to DFU mode." << std::endl;
        if (waits_in_dfu_mode(vendor, product, id, log)) return;
        switch_device_to_DFU_mode(vendor, product, id, log);
        return;
      }
      std::cout << "Reading firmware version of " << hvx::format_device_address(vendor, product, id) << std::endl;
      // DFU mode has no version to read: the version stays empty, and an update finishes the job.
      if (waits_in_dfu_mode(vendor, product, id, log)) return;
      const auto dongle = connect_dongle(vendor, product, id, log);
      if (!dongle->readFirmwareVersion()) throw hvx::halvo_dongle_error("Reading firmware version failed.");
      const hardware_device::FirmwareVersion v = dongle->firmwareVersion();
      version = std::to_string(v.major()) + "." + std::to_string(v.minor()) + "." + std::to_string(v.build());
    });
  }

  hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string&,
                                 std::function<void(int)> progress) {
    return run_task(target, [&](const target_parts& t, hvx::logger& log) {
      const std::uint16_t vendor = t.vendor, product = t.product;
      const std::string& id = t.id;
      hvx::validate_firmware_file(firmware);
      // The file is read and checked as the download will read it before the dongle leaves
      // application mode: one it would refuse leaves the dongle where the target finds it.
      const bool application = hvx::usage_of(vendor, product).mode == hvx::application_mode;
      hiddfu::checkFirmwareFile(firmware.c_str(), log);
      if (application && !waits_in_dfu_mode(vendor, product, id, log)) {
        switch_device_to_DFU_mode(vendor, product, id, log);
        std::cout << "Waiting 700ms - usually enough for the device to reappear." << std::endl;
        sleep_ms(700);
      }
      upgrade_and_reset_device(firmware, vendor, product, progress, log);
      validate_device_after_reset(vendor, product, id, log);
    });
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("HalvoDongleUpdater", hvx::util::updater_versions::halvo_dongle_updater)
