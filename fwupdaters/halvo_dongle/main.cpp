// HalvoDongleUpdater: the framework's program over the Halvo dongle adapter.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/halvo_dongle/errors.h"
#include "fwupdaters/halvo_dongle/logger.h"
#include "fwupdaters/halvo_dongle/target.h"
#include "hardware_device/device_address.hpp"
#include "hardware_device/hid_device.hpp"

namespace {

// The dongle's interface must be attached before anything is asked of it.
void require_attached(std::uint16_t vendor, std::uint16_t product, std::uint16_t usagePage, std::uint16_t usage,
                      const std::string& id) {
  std::string path;
  hardware_device::io_service_handle service;
  if (!hardware_device::util::find_device(vendor, product, usagePage, usage, id, path, service) || path.empty())
    throw hvx::hid_device_not_found_error("HID Device " +
                                          hvx::format_device_address(vendor, product, usagePage, usage, id) +
                                          " not found.");
  // The dongle's vendor reports and its HID DFU download are not part of this build yet.
  throw hvx::hid_device_error("Talking to the dongle is not supported by this build.");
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
        require_attached(vendor, r.product, r.usagePage, r.usage, "");
        return;
      }
      if (action == "todfu") {
        if (r.mode == hvx::dfu_mode) {
          std::cout << "Target ID already points to device in DFU mode." << std::endl;
          return;
        }
        std::cout << "Switching device to DFU mode." << std::endl;
        require_attached(vendor, r.product, r.usagePage, r.usage, id);
        return;
      }
      std::cout << "Reading firmware version of " << hvx::format_device_address(vendor, product, id) << std::endl;
      require_attached(vendor, r.product, r.usagePage, r.usage, id);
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
      const hvx::usage_record r = hvx::usage_of(vendor, product);
      require_attached(vendor, r.product, r.usagePage, r.usage, r.mode == hvx::application_mode ? id : "");
    });
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("HalvoDongleUpdater", hvx::util::updater_versions::halvo_dongle_updater)
