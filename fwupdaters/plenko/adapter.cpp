// PlenkoUpdater: the Plenko devices through libHidDfu beside the program, which does all the
// device work; the adapter hands it the target, the file and the log and passes progress on.
#include <functional>
#include <iostream>
#include <string>

#include "HidDfu.h"
#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"

namespace supplier {

// The library's three functions; each result is compared with the library's own success value.
class library_proxy {
 public:
  bool init(const std::string& log) {
    const int r = supplier_init(log.c_str());
    if (r == SUPPLIER_RESULT_SUCCESS) return true;
    std::cerr << "init error " << r;
    return false;
  }

  bool read_fw_version(const std::string& target, std::string& version) {
    char buffer[256] = {};
    const int r = supplier_read_fw_version(target.c_str(), buffer, sizeof buffer);
    if (r == SUPPLIER_RESULT_SUCCESS) {
      buffer[sizeof buffer - 1] = '\0';
      version = buffer;
      return true;
    }
    std::cerr << "read_fw_version error " << r;
    return false;
  }

  bool transfer_data(const std::string& target, const std::string& firmware, std::function<void(int)> progress) {
    progress_slot() = std::move(progress);
    const int r = supplier_firmware_update(target.c_str(), firmware.c_str(), &on_progress);
    progress_slot() = nullptr;
    if (r == SUPPLIER_RESULT_SUCCESS) return true;
    std::cerr << "transfer_data error " << r;
    return false;
  }

 private:
  static std::function<void(int)>& progress_slot() {
    static std::function<void(int)> slot;
    return slot;
  }
  // An empty slot throws the bad-function-call of callables, as any call of an empty one does.
  static void on_progress(int value) { progress_slot()(value); }
};

}  // namespace supplier

class hvx::adapter::implementation {
 public:
  result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    supplier::library_proxy library;
    if (!library.init(log)) return 1;
    return library.read_fw_version(target, version) ? 0 : 1;
  }

  result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                            std::function<void(int)> progress) {
    supplier::library_proxy library;
    if (!library.init(log)) return 1;
    if (!library.transfer_data(target, firmware, progress)) return 1;
    progress(-1);  // the framework's "rebooting device"
    return 0;
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("PlenkoUpdater", hvx::util::updater_versions::plenko_updater)
