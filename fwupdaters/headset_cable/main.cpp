// HeadsetCableUpdater: the framework's program over the wired-headset adapter.
#include "common/util/updater_versions.h"
#include "fwupdaters/framework/updater_program.h"
#include "fwupdaters/headset_cable/adapter.h"

CADRO_FWU_ADAPTER_FACADE()
CADRO_FWU_PROGRAM_IDENTITY("HeadsetCableUpdater", hvx::util::updater_versions::headset_cable_updater)
