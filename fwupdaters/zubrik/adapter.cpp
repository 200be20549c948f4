// ZubrikRealtekUpdater: versions and updates of a Zubrik dock's chips through the bridge
// library, with the MST chip programmed here over the library's HID I2C functions.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/util/fwu_clock.h"
#include "common/util/updater_versions.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/zubrik/fw_validation.h"
#include "fwupdaters/zubrik/mst.h"
#include "fwupdaters/zubrik/zubrik_ids.h"
#include "iUsbI2cBridge.h"

namespace {

using hvx::zubrik::fw_validation::component_name;
using hvx::zubrik::fw_validation::target_component;
namespace clock = hvx::fwu::clock;

// The framework's progress callback of the update in progress.
std::function<void(int)> progress_slot;


}  // namespace

namespace hvx {

// The library's progress callback.
void FwUpdateProgress(void*, std::uint8_t percent) {
  std::cout << "FirmWare Update progress: " << int{percent} << std::endl;
  if (progress_slot) progress_slot(percent);
}

}  // namespace hvx


class hvx::adapter::implementation {
 public:
  result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    std::cout << "implementation::read_fw_version " << std::endl;
    if (!log.empty() && !set_log_path(log)) std::cout << "set_log_path failed.." << std::endl;
    target_component component{};
    if (!zubrik::fw_validation::validate_target_id(target, component)) {
      std::cout << "validate_target_id failed.." << std::endl;
      return 1;
    }
    if (init(component) != 0) {
      std::cout << "read_fw_version Failed.." << std::endl;
      return 1;
    }
    unsigned value = 0;
    switch (component) {
      case target_component::MST:
        value = static_cast<unsigned>(hvx::zubrik::mst::GetICFwVersion());
        std::cout << "MST Firmware version: " << value << std::endl;
        break;
      case target_component::PD:
        value = static_cast<unsigned>(GetBBPDfwVersion());
        std::cout << "PD Firmware version: " << value << std::endl;
        break;
      default:
        value = static_cast<unsigned>(GetHubfwVersion());
        std::cout << "HUB Firmware version: " << value << std::endl;
        break;
    }
    version = std::to_string(value);
    std::cout << "Firmware version: " << version << std::endl;
    CloseDevice();
    Deinit();
    return 0;
  }

  result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                            std::function<void(int)> progress) {
    progress_slot = progress;
    std::cout << "implementation::run_fw_update" << std::endl;
    if (!set_log_path(log)) std::cout << "set_log_path failed.." << std::endl;
    target_component component{};
    if (!zubrik::fw_validation::validate_target_id(target, component)) {
      std::cout << "validate_target_id failed.." << std::endl;
      return 1;
    }
    if (!zubrik::fw_validation::validate_fw(firmware, component)) {
      std::cout << "validate_fw file failed.." << std::endl;
      return 1;
    }
    std::vector<std::uint8_t> image;
    if (!read_image(firmware, image)) return 1;
    if (init(component) != 0) {
      std::cout << "run_fw_update Failed.." << std::endl;
      return 1;
    }
    std::cout << "init returned sucess:" << component_name(component) << std::endl;
    std::uint32_t r = 0;
    const auto length = static_cast<std::uint32_t>(image.size());
    switch (component) {
      case target_component::PD:
        std::cout << "PDBinVer: " << GetPDBinVersion(image.data()) << std::endl;
        r = UpdateBBPDFw(image.data(), length, &hvx::FwUpdateProgress, nullptr);
        std::cout << "UpdatePDFw ret: " << r << std::endl;
        break;
      case target_component::MST:
        r = hvx::zubrik::mst::UpdateMSTFw(firmware, progress);
        std::cout << "UpdateMSTFw ret: " << r << std::endl;
        break;
      default:
        std::cout << "HubBinVer: " << GetHubBinVersion(image.data(), static_cast<int>(length)) << std::endl;
        r = UpdateHubFw(image.data(), length, &hvx::FwUpdateProgress, nullptr);
        std::cout << "UpdateHubFw ret: " << r << std::endl;
        break;
    }
    image.clear();
    CloseDevice();
    Deinit();
    if (component == target_component::PD || component == target_component::MB ||
        component == target_component::AUDB) {
      clock::sleep_for(std::chrono::seconds(3));
    }
    return r == 0 ? 0 : 1;
  }

 private:
  static bool set_log_path(const std::string& log) {
    const int r = SetLogPath(log.c_str(), 2);
    std::cout << "SetLogPath " << log << " " << r << std::endl;
    return r != 0;
  }

  static bool read_image(const std::string& path, std::vector<std::uint8_t>& image) {
    ::util::firmware_file file;
    if (!file.open(path)) {
      // A file too large for the buffer is one no buffer is made for.
      std::cout << (file.failure() == ::util::firmware_file_failure::too_large ? "Cannot read FwBin file"
                                                                               : "Cannot open FwBin file")
                << std::endl;
      return false;
    }
    if (file.size() < 1) {
      std::cout << "Error FwBin file len<=0 " << std::endl;
      return false;
    }
    try {
      image.resize(static_cast<std::size_t>(file.size()));
    } catch (const std::bad_alloc&) {
      std::cout << "Cannot read FwBin file" << std::endl;
      return false;
    }
    if (!file.read_at(0, image.data(), image.size())) {
      std::cout << "verify FwBin file len fail" << std::endl;
      return false;
    }
    return true;
  }

  static bool accepts(target_component component, int type, int vid, int pid) {
    if (component == target_component::PD) {
      return type == IUSBI2C_TYPE_BILLBOARD &&
             ((vid == zubrik::realtek_vendor_id && pid == zubrik::realtek_billboard_product_id) ||
              (vid == zubrik::maker_vendor_id && pid == zubrik::billboard_pd_product_id));
    }
    if (type != IUSBI2C_TYPE_HID || vid != zubrik::maker_vendor_id) return false;
    switch (component) {
      case target_component::HUB: return pid == zubrik::hub_board_product_id;
      case target_component::AUDB: return pid == zubrik::audio_board_product_id;
      default: return pid == zubrik::main_board_product_id;
    }
  }

  static const char* match_line(target_component component) {
    switch (component) {
      case target_component::PD: return "Matching BB PD device with VID PID found ";
      case target_component::MST: return " Matching device VID PID found for MST ";
      case target_component::MB: return " Matching device VID PID found for MB ";
      case target_component::HUB: return " Matching device VID PID found for HUB ";
      case target_component::AUDB: return " Matching device VID PID found for AUDB ";
    }
    return "";
  }

  static void print_device(int type, int location, int pid, int vid) {
    std::cout << "devtype:" << type << " locationid:0x" << std::hex << location << " pid:0x" << pid << " vid:0x" << vid
              << std::dec << std::endl;
  }

  static bool list_devices_and_validate_vid_pid(target_component component, int& location, int& type) {
    int types[IUSBI2C_MAX_DEVICES] = {};
    int locations[IUSBI2C_MAX_DEVICES] = {};
    int pids[IUSBI2C_MAX_DEVICES] = {};
    int vids[IUSBI2C_MAX_DEVICES] = {};
    const int count = ListAvailableDevices(types, locations, pids, vids);
    std::cout << "nDevices: " << count << " " << component_name(component) << std::endl;
    int matches = 0;
    for (int i = 0; i < count && i < IUSBI2C_MAX_DEVICES; ++i) {
      const bool match = accepts(component, types[i], vids[i], pids[i]);
      if (component == target_component::PD && types[i] == IUSBI2C_TYPE_BILLBOARD) {
        print_device(types[i], locations[i], pids[i], vids[i]);
      }
      if (!match) continue;
      std::cout << match_line(component) << std::endl;
      if (component != target_component::PD) print_device(types[i], locations[i], pids[i], vids[i]);
      location = locations[i];
      type = types[i];
      ++matches;
    }
    if (matches == 1) return true;
    std::cout << (matches == 0 ? "no matching device found" : "<<More than one Device connected") << std::endl;
    return false;
  }

  static int init(target_component component) {
    if (Init() == 0) {
      std::cout << "Init Failed..." << std::endl;
      return 1;
    }
    int location = 0;
    int type = 0;
    if (list_devices_and_validate_vid_pid(component, location, type)) {
      std::cout << "Matching device found : " << "Location_id: 0x" << std::hex << location << std::dec
                << " matching_device_type: " << type << std::endl;
      if (OpenDevice(type, location) != 0) {
        std::cout << "OpenDevice success" << std::endl;
        return 0;
      }
      std::cout << "Open device fail" << std::endl;
    }
    Deinit();
    return 1;
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("ZubrikRealtekUpdater", hvx::util::updater_versions::zubrik_realtek_updater)
