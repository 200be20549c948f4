// VexoUpdater's adapter: opening the device or receiver a target id names, reading its
// firmware version, switching it into DFU mode, finding it again and handing the firmware to
// the packet transfer (00D0, raw image) or the resumable transfer (00D1, JSON DFU file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/devices/vexo/protocol/hid_device.h"
#include "fwupdaters/framework/updater.h"
#include "fwupdaters/vexo/dfu_features.h"
#include "fwupdaters/vexo/target.h"

namespace hvx::vexo_updater {

using progress_callback = std::function<void(int)>;

// The Vexo connection to the target, initialised; empty when nothing answered. In DFU mode a
// device named by ids is looked for on its DFU collection.
std::shared_ptr<vexo::IHidDevice> open_vexo_device(const target_id& target, bool dfu_mode);

enum class switch_outcome { detect, use_now, give_up };

// Puts the target into DFU mode. May change the detection time-out and the ids detection
// looks for; with use_now `device` holds the device to update as it is.
switch_outcome switch_to_dfu(target_id& target, std::uint8_t& timeout_s, std::shared_ptr<vexo::IHidDevice>& device,
                             const progress_callback& progress);

// The entity the resumable transfer updates: the first main entity whose flag is not set,
// else 1.
std::uint8_t select_dfu_entity(const std::shared_ptr<vexo::IHidDevice>& device);

// The packet transfer of a raw image (extended in place with its zero fill).
bool run_dfu(const std::shared_ptr<vexo::Feature00D0DFU>& feature, std::vector<std::uint8_t>& image,
             const progress_callback& progress);
// The resumable transfer of an entity's blocks, ending with the apply request.
bool run_resumable_dfu(std::uint8_t entity, const std::shared_ptr<vexo::Feature00D1ResumableDFU>& feature,
                       const std::vector<std::uint8_t>& identifier, const std::vector<std::vector<std::uint8_t>>& blocks,
                       const progress_callback& progress);

hvx::result_code read_fw_version(const std::string& target, const std::string& log, std::string& version);
hvx::result_code run_fw_update(const std::string& target, const std::string& firmware, const std::string& log,
                               const progress_callback& progress);

}  // namespace hvx::vexo_updater
