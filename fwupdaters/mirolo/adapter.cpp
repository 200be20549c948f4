// MiroloUpdater: the Mirolo webcams' camera chip through libsensoruvc beside the program: the
// camera named by the target id, its firmware build number and the firmware download.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "common/util/updater_versions.h"
#include "fwupdaters/common/device_id.h"
#include "fwupdaters/framework/updater_program.h"
#include "sensoruvc.h"

namespace util {

// The camera chip in ROM mode shows Realtek's ids.
bool is_rom_mode(std::uint16_t vendor, std::uint16_t product) { return vendor == 0x0BDA && product == 0x5842; }

}  // namespace util

namespace {

constexpr int info_sector = 0x20000;
constexpr int wait_ms = 30000;
constexpr std::size_t text_room = SENSORUVC_INFO_TEXT;

void say(std::ostream& stream, const std::string& line) { stream << line << "\n" << std::flush; }

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string ids_text(std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
  return "(VID: " + hex4(vendor) + ", PID: " + hex4(product) + ", SN: " + serial + ")";
}

}  // namespace

class hvx::adapter::implementation {
 public:
  result_code read_fw_version(const std::string& target, const std::string&, std::string& version) {
    return with_library(target, [&](std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
      return read_fw_version_impl(vendor, product, serial, version);
    });
  }

  result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string&,
                            std::function<void(int)> progress) {
    return with_library(target, [&](std::uint16_t vendor, std::uint16_t product, const std::string& serial) {
      return run_fw_update_impl(vendor, product, serial, firmware, std::move(progress));
    });
  }

 private:
  // Splits the target, then runs the body between the library's initialisation and its end.
  template <typename Body>
  static result_code with_library(const std::string& target, Body body) {
    unsigned short vendor = 0, product = 0;
    std::string serial;
    if (!::util::parse_device_id(target, vendor, product, serial)) {
      say(std::cerr, "> Invalid target device id: " + target);
      return 1;
    }
    if (Initialize_RealtekCamera() != 0) {
      say(std::cerr, "> Unable to initialize Realtek library");
      return 1;
    }
    const result_code r = body(vendor, product, serial);
    UnInitialize_RealtekCamera();
    return r;
  }

  result_code read_fw_version_impl(std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                                   std::string& version) {
    int index = 0;
    if (!find_target_device(vendor, product, serial, index)) return 1;
    char text[text_room] = {};
    if (DEV_GetFWBuildVersion(index, text) != 0) {
      say(std::cerr, "> Failed to get FW version");
      return 1;
    }
    text[text_room - 1] = '\0';
    version = text;
    return 0;
  }

  result_code run_fw_update_impl(std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                                 const std::string& firmware, std::function<void(int)> progress) {
    int index = 0;
    if (!find_target_device(vendor, product, serial, index)) return 1;
    m_progress = std::move(progress);
    const int r = DEV_DownloadReserveMiroloInfo(index, firmware.c_str(), info_sector, wait_ms, &download_progress, this);
    m_progress = nullptr;
    return r == 0 ? 0 : 1;
  }

  static void download_progress(void* context, double percent) {
    auto* self = static_cast<implementation*>(context);
    if (self && self->m_progress) self->m_progress(static_cast<int>(percent));
  }

  static bool find_target_device(std::uint16_t vendor, std::uint16_t product, const std::string& serial, int& index) {
    int count = 0;
    void** devices = nullptr;
    if (DEV_GetCount(&count, &devices) != 0) {
      say(std::cerr, "> Unable to enumerate devices");
      return false;
    }
    if (count <= 0) {
      say(std::cerr, "> Cannot find any Mirolo device");
      return false;
    }
    for (int i = 0; i < count; ++i) {
      if (DEV_Open(i) != 0) continue;
      std::uint16_t found_vendor = 0, found_product = 0, bcd = 0;
      if (DEV_GetDevID(i, &found_vendor, &found_product, &bcd) != 0) {
        say(std::cerr, "> Failed to get device VID and PID");
        DEV_Close(i);
        continue;
      }
      // A camera that an update left in ROM mode (cut off after its reset) shows the chip's ids;
      // its info sector still names it, so a target with a serial takes it there, and the next
      // update finishes the cut one.
      const bool own_ids = found_vendor == vendor && found_product == product;
      const bool left_in_rom = !own_ids && ::util::is_rom_mode(found_vendor, found_product) &&
                               !::util::is_rom_mode(vendor, product) && !serial.empty();
      if (!own_ids && !left_in_rom) {
        DEV_Close(i);
        continue;
      }
      std::uint16_t info_vendor = 0, info_product = 0;
      std::uint8_t data = 0;
      char first[text_room] = {}, second[text_room] = {}, info_serial[text_room] = {};
      if (DEV_GetMiroloInfo(i, &info_vendor, &info_product, &data, first, second, info_serial, info_sector, wait_ms) !=
          0) {
        if (own_ids) say(std::cerr, "> Failed to get Mirolo info");
        DEV_Close(i);
        continue;
      }
      info_serial[text_room - 1] = '\0';
      const bool same_serial = std::strlen(info_serial) == serial.size() && serial == info_serial;
      const bool chosen = own_ids ? (::util::is_rom_mode(vendor, product) && serial.empty()) || same_serial
                                  : info_vendor == vendor && info_product == product && same_serial;
      if (!chosen) {
        DEV_Close(i);
        continue;
      }
      index = i;
      say(std::cout, "> Target device was found " + ids_text(vendor, product, serial));
      return true;
    }
    say(std::cerr, "> Cannot find target device " + ids_text(vendor, product, serial));
    return false;
  }

  std::function<void(int)> m_progress;
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("MiroloUpdater", hvx::util::updater_versions::mirolo_updater)
