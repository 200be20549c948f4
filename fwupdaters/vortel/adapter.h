// VortelUpdater's adapter: the target id, the choice of the feature updater, the worker that runs
// the device work while the main thread runs the event loop, and the helpers the feature
// updaters share (the component version text, SHA-256, the log file).
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/devices/vortel/protocol/ivpp_device.h"
#include "fwupdaters/vortel/ota_updater.h"
#include "hardware_device/adapter_logger.hpp"
#include "hardware_device/log_manager.hpp"

namespace hvx {

struct TargetInfo {
  std::uint16_t feature_id = 0;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string identifier;
  std::string bridge;
};

// "FFFF_VVVV_PPPP_identifier[_bridge]" or "FFFF_identifier"; none when it cannot be read (a
// hexadecimal field without a leading digit is named on standard error).
std::optional<TargetInfo> parse_target_id(const std::string& target);

// The task on a worker thread while the calling thread runs the event loop until the task ends;
// the task's result, or its exception passed on.
bool execute_task(std::function<bool()> task);

std::unique_ptr<generic_updater> create_updater(const TargetInfo& target);
std::unique_ptr<generic_updater> make_target_updater(const std::string& target);
std::string read_components_version(vortelpp::IVppDevice& device);

}  // namespace hvx

namespace util {

std::vector<std::uint8_t> sha256(const std::vector<std::uint8_t>& bytes);

}  // namespace util
