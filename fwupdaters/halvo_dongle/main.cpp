// HalvoDongleUpdater: the framework's program over the Halvo dongle adapter.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/halvo_dongle/errors.h"
#include "fwupdaters/halvo_dongle/halvo_dongle.h"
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

void switch_device_to_DFU_mode(std::uint16_t vendor, std::uint16_t product, const std::string& id,
                               hvx::logger& log) {
  const hvx::usage_record r = hvx::usage_of(vendor, product);
  hvx::devices::halvo_dongle dongle(log, findAndOpen_hidDevice(vendor, r.product, r.usagePage, r.usage, id));
  if (!dongle.init()) throw hvx::halvo_dongle_error("Connecting to dongle failed.");
  if (!dongle.enterHidDFU()) throw hvx::halvo_dongle_error("Entering DFU mode failed.");
}

// The HID DFU download and reset are not part of this build yet.
[[noreturn]] void hid_dfu_unavailable() {
  throw hvx::hid_device_error("The HID DFU download is not supported by this build.");
}

template <typename Task>
hvx::result_code run_task(hvx::logger& log, Task task) {
  try {
    task();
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
    hvx::stdstreams_logger log;
    hardware_device::logger_redirector_installer redirect(log);
    return run_task(log, [&] {
      std::uint16_t vendor = 0, product = 0;
      std::string id, action;
      hvx::parse_hvx_device_target_id(target, vendor, product, id, action);
      const hvx::usage_record r = hvx::usage_of(vendor, product);
      if (action == "reset") {
        std::cout << "Doing emergency reset." << std::endl;
        hid_dfu_unavailable();
      }
      if (action == "todfu") {
        if (r.mode == hvx::dfu_mode) {
          std::cout << "Target ID already points to device in DFU mode." << std::endl;
          return;
        }
        std::cout << "Switching device to DFU mode." << std::endl;
        switch_device_to_DFU_mode(vendor, product, id, log);
        return;
      }
      std::cout << "Reading firmware version of " << hvx::format_device_address(vendor, product, id) << std::endl;
      hvx::devices::halvo_dongle dongle(log, findAndOpen_hidDevice(vendor, r.product, r.usagePage, r.usage, id));
      if (!dongle.init()) throw hvx::halvo_dongle_error("Connecting to dongle failed.");
      if (!dongle.readFirmwareVersion()) throw hvx::halvo_dongle_error("Reading firmware version failed.");
      const hardware_device::FirmwareVersion v = dongle.firmwareVersion();
      version = std::to_string(v.major()) + "." + std::to_string(v.minor()) + "." + std::to_string(v.build());
    });
  }

  hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string&,
                                 std::function<void(int)>) {
    hvx::stdstreams_logger log;
    hardware_device::logger_redirector_installer redirect(log);
    return run_task(log, [&] {
      std::uint16_t vendor = 0, product = 0;
      std::string id, action;
      hvx::parse_hvx_device_target_id(target, vendor, product, id, action);
      hvx::validate_firmware_file(firmware);
      hvx::usage_of(vendor, product);
      hid_dfu_unavailable();
    });
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("HalvoDongleUpdater", hvx::util::updater_versions::halvo_dongle_updater)
