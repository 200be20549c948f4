// QuenzalUpdater: the Quenzal headsets through libquenzal beside the program; the target's '_'
// become ':' (a Bluetooth address, or the dongle's vendor:product:serial).
#include <algorithm>
#include <functional>
#include <string>

#include "common/util/updater_versions.h"
#include "fwupdaters/common/log_directory.h"
#include "fwupdaters/framework/updater_program.h"
#include "quenzal/tovalk.h"

namespace {

std::function<void(int)> current_progress_callback;

// The library calls it with each data-transfer percentage; an empty slot throws the
// bad-function-call of callables.
void on_library_event(int value) { current_progress_callback(value); }

std::string library_address(std::string target) {
  std::replace(target.begin(), target.end(), '_', ':');
  return target;
}

}  // namespace

class hvx::adapter::implementation {
 public:
  result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    if (!log.empty() && !::util::switch_to_log_directory(log)) return 1;
    const std::string address = library_address(target);
    char buffer[1024] = {};
    if (tovalk_read_fw_version(address.c_str(), buffer, sizeof buffer) != 0) return 1;
    buffer[sizeof buffer - 1] = '\0';
    version = buffer;
    return 0;
  }

  result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                            std::function<void(int)> progress) {
    if (!log.empty() && !::util::switch_to_log_directory(log)) return 1;
    progress(0);
    current_progress_callback = progress;
    const std::string address = library_address(target);
    return tovalk_run_fw_update(address.c_str(), firmware.c_str(), &on_library_event) != 0 ? 1 : 0;
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("QuenzalUpdater", hvx::util::updater_versions::quenzal_updater)
