// TarskUpdater: the Tarsk headsets through libtarsk beside the program, over the USB dongle for a
// target of three '_'-separated fields and over Bluetooth for any other.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/util/updater_versions.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/common/log_directory.h"
#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/framework/updater_program.h"
#include "tarsk/libtarsk.h"

namespace hvx {

// One link's three library functions.
class library_proxy {
 public:
  virtual ~library_proxy() = default;
  virtual int set_event_callback(void (*callback)(int event, void* data)) = 0;
  virtual int start_fwu(const char* id, void* image, unsigned long length) = 0;
  virtual int get_firmware_version(const char* id, unsigned char* major, unsigned char* minor,
                                   unsigned short* build) = 0;
};

class bt_connection_fwu final : public library_proxy {
 public:
  int set_event_callback(void (*callback)(int, void*)) override { return aw_set_event_callback_via_bt(callback); }
  int start_fwu(const char* id, void* image, unsigned long length) override { return aw_start_fwu_via_bt(id, image, length); }
  int get_firmware_version(const char* id, unsigned char* major, unsigned char* minor, unsigned short* build) override {
    return aw_get_firmware_version_via_bt(id, major, minor, build);
  }
};

class dongle_connection_fwu final : public library_proxy {
 public:
  int set_event_callback(void (*callback)(int, void*)) override { return aw_set_event_callback_via_dongle(callback); }
  int start_fwu(const char* id, void* image, unsigned long length) override {
    return aw_start_fwu_via_dongle(id, image, length);
  }
  int get_firmware_version(const char* id, unsigned char* major, unsigned char* minor, unsigned short* build) override {
    return aw_get_firmware_version_via_dongle(id, major, minor, build);
  }
};

bool is_dongle_connected(const std::string& target) { return std::count(target.begin(), target.end(), '_') == 2; }

std::unique_ptr<library_proxy> create_library_proxy(const std::string& target) {
  if (is_dongle_connected(target)) return std::make_unique<dongle_connection_fwu>();
  return std::make_unique<bt_connection_fwu>();
}

}  // namespace hvx

namespace {

std::function<void(int)> current_progress_callback;

void on_library_event(int event, void* data) {
  if (event != 1 || data == nullptr) return;
  current_progress_callback(*static_cast<const int*>(data));
}

}  // namespace

class hvx::adapter::implementation {
 public:
  result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    if (!log.empty() && !::util::switch_to_log_directory(log)) return 1;
    auto proxy = create_library_proxy(target);
    unsigned char major = 0, minor = 0;
    unsigned short build = 0;
    const int r = proxy->get_firmware_version(target.c_str(), &major, &minor, &build);
    if (r != 0) {
      std::cerr << "get_firmware_version error: " << r << std::endl;
      return 1;
    }
    version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    return 0;
  }

  result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                            std::function<void(int)> progress) {
    if (!log.empty() && !::util::switch_to_log_directory(log)) return 1;
    auto proxy = create_library_proxy(target);
    current_progress_callback = progress;
    proxy->set_event_callback(&on_library_event);
    std::vector<std::uint8_t> image;
    ::util::firmware_file_failure why = ::util::firmware_file_failure::none;
    // No more than the library takes: a file larger than any flash is refused by its size, unread.
    if (!::util::read_firmware_file(firmware, image, aw_largest_image_file, &why)) {
      // A path that opens but is no regular file (a folder), or too large, is one that cannot be read.
      const char* what = why == ::util::firmware_file_failure::open ? "unable to open firmware file: "
                                                                   : "unable to read firmware file: ";
      const std::string reason = errno_to_string();
      std::cerr << what << reason << std::endl;
      return 1;
    }
    const int r = proxy->start_fwu(target.c_str(), image.data(), static_cast<unsigned long>(image.size()));
    if (r != 0) {
      std::cerr << "start_fwu error: " << r << std::endl;
      return 1;
    }
    return 0;
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("TarskUpdater", hvx::util::updater_versions::tarsk_updater)
