// VortelUpdater: the framework's program over the Vortel adapter.
#include <iostream>

#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/vortel/adapter.h"

class hvx::adapter::implementation {
 public:
  hvx::result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    const bool done = hvx::execute_task([&] {
      ::util::AdapterLogger logger(log);
      std::cout << "> Read FW version for target id: " << target << std::endl;
      auto updater = hvx::make_target_updater(target);
      if (!updater) {
        std::cerr << "> Could not create updater, target id: " << target << std::endl;
        return false;
      }
      if (!updater->read_fw_version(version)) {
        std::cerr << "> Could not read FW version, target id: " << target << std::endl;
        return false;
      }
      return true;
    });
    return done ? 0 : 1;
  }

  hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                                 std::function<void(int)> progress) {
    const bool done = hvx::execute_task([&] {
      ::util::AdapterLogger logger(log);
      std::cout << "> Run FW update for target id: " << target << " firmware path: " << firmware << std::endl;
      auto updater = hvx::make_target_updater(target);
      if (!updater) {
        std::cerr << "> Could not create updater, target id: " << target << std::endl;
        return false;
      }
      if (!updater->run_fw_update(firmware, progress)) {
        std::cerr << "> Could not execute DFU firmware update, target id: " << target << std::endl;
        return false;
      }
      return true;
    });
    return done ? 0 : 1;
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("VortelUpdater", hvx::util::updater_versions::vortel_updater)
