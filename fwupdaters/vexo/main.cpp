// VexoUpdater: the framework's program over the Vexo adapter.
#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/vexo/adapter.h"

class hvx::adapter::implementation {
 public:
  hvx::result_code read_fw_version(const std::string& target, const std::string& log, std::string& version) {
    return hvx::vexo_updater::read_fw_version(target, log, version);
  }

  hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                                 std::function<void(int)> progress) {
    return hvx::vexo_updater::run_fw_update(target, firmware, log, progress);
  }
};

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("VexoUpdater", hvx::util::updater_versions::vexo_updater)
