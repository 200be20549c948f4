// VexoUpdater's adapter: opening, the version query, the switch into DFU mode, detection and
// the choice of the transfer.
#include "fwupdaters/vexo/adapter.h"

#include <iostream>
#include <thread>

#include "agent/devices/vexo/protocol/identity_features.h"
#include "common/util/fwu_clock.h"
#include "fwupdaters/common/device_id.h"
#include "fwupdaters/common/firmware_file.h"
#include "fwupdaters/framework/ipc_pipe.h"
#include "fwupdaters/vexo/dfu_file.h"
#include "fwupdaters/vexo/dongle.h"
#include "hardware_device/adapter_logger.hpp"
#include "hardware_device/gatt_device.hpp"
#include "hardware_device/hid_device.hpp"
#include "hardware_device/log_manager.hpp"

namespace hvx::vexo_updater {

namespace {

using hardware_device::LogManager;
constexpr int error = hardware_device::LOG_SEVERITY_ERROR;
constexpr int warning = hardware_device::LOG_SEVERITY_WARNING;
constexpr int info = hardware_device::LOG_SEVERITY_INFO;

// The log file for one operation; what it holds reaches the disk also when the watchdog ends
// the process because the parent went away.
class operation_log {
 public:
  explicit operation_log(const std::string& path) : m_logger(path, false) {
    hvx::set_watchdog_flush_hook([this] { m_logger.finish(); });
  }
  ~operation_log() { hvx::set_watchdog_flush_hook(nullptr); }
  operation_log(const operation_log&) = delete;
  operation_log& operator=(const operation_log&) = delete;

 private:
  util::AdapterLogger m_logger;
};

// A "> " line for the user, flushed before whatever wait follows it.
void say(const std::string& line) { std::cout << "> " << line << std::endl; }
void complain(const std::string& line) { std::cerr << "> " << line << std::endl; }

template <class Codec>
std::shared_ptr<Codec> feature_of(const std::shared_ptr<vexo::IHidDevice>& device) {
  return device ? vexo::getOrCreateFeature<Codec>(*device, lookup_timeout_ms) : nullptr;
}

// The transport opened, then the Vexo connection on it initialised; empty otherwise.
std::shared_ptr<vexo::IHidDevice> connect(std::shared_ptr<hardware_device::IHardwareDevice> transport) {
  if (!transport || !transport->init()) return nullptr;
  auto device = vexo::HidDeviceFactory::create(std::move(transport), software_id, device_type);
  if (!device->init()) return nullptr;
  return device;
}

void extend_detection_timeout(std::uint8_t& timeout_s) {
  if (!::util::is_macos_13_0_or_greater()) return;
  if (timeout_s <= 29) timeout_s = 30;
  LogManager::log(info, "[Adapter] Use extended timeout %d sec for DFU detection on Ventura+ OS\n", timeout_s);
  say("Please make sure that connecting USB accessories is allowed for this Mac");
  say("Timeout: " + std::to_string(timeout_s) + " sec");
}

switch_outcome switch_with_00C2(const std::shared_ptr<vexo::IHidDevice>& device,
                                const std::shared_ptr<vexo::Feature00C2DFUControl>& control, target_id& target,
                                std::uint8_t& timeout_s) {
  bool unavailable = false;
  control->getDFUStatus(unavailable, feature_timeout_ms);
  if (unavailable) {
    LogManager::log(error, "[Adapter] DFU mode is not available\n");
    complain("DFU mode is not available");
    return switch_outcome::give_up;
  }
  control->startDFU(true, 0, feature_timeout_ms);
  target.vid = static_cast<std::uint16_t>(device->vid());
  target.pid = static_cast<std::uint16_t>(device->pid() + 1);
  if (device->bus() == hardware_device::DeviceBus::USB) extend_detection_timeout(timeout_s);
  return switch_outcome::detect;
}

switch_outcome switch_with_00C3(const std::shared_ptr<vexo::Feature00C3DFUControl>& control, std::uint8_t& timeout_s,
                                const progress_callback& progress) {
  bool enabled = false;
  std::uint8_t parameter = 0;
  vexo::ActionType action = vexo::ActionType::none;
  std::vector<std::uint8_t> extra;
  if (!control->getDfuControl(enabled, parameter, timeout_s, action, extra, feature_timeout_ms)) {
    LogManager::log(error, "[Adapter] Could not get DFU Control parameters\n");
    complain("Could not get DFU Control parameters");
    return switch_outcome::give_up;
  }
  if (!enabled) control->setDfuControl(true, parameter, feature_timeout_ms);
  LogManager::log(info, "[Adapter] Device required action: %d, timeout: %d sec\n", static_cast<int>(action), timeout_s);
  const std::string timeout_line = "Timeout: " + std::to_string(timeout_s) + " sec";
  switch (action) {
    case vexo::ActionType::none: timeout_s = default_detection_s; break;
    case vexo::ActionType::power_cycle:
      say("Please turn off and turn on the device.");
      say(timeout_line);
      progress(-2);
      break;
    case vexo::ActionType::power_cycle_with_keys:
      say("Please turn off and turn on the device, with up to three simultaneous standard-keyboard keys pressed.");
      say(timeout_line);
      progress(-3);
      break;
    case vexo::ActionType::power_cycle_with_buttons:
      say("Please turn off and turn on the device, with up to three simultaneous mouse buttons pressed.");
      say(timeout_line);
      progress(-3);
      break;
    default: break;
  }
  return switch_outcome::detect;
}

switch_outcome switch_with_00D1(const std::shared_ptr<vexo::Feature00D1ResumableDFU>& transfer) {
  bool first = false;
  bool second = false;
  bool forcible = false;
  if (!transfer->getCapabilities(first, second, forcible, feature_timeout_ms)) {
    LogManager::log(error, "[Adapter] Could not get device capabilities for DFU mode\n");
    complain("Could not get device capabilities for DFU mode");
    return switch_outcome::give_up;
  }
  if (!forcible) {
    LogManager::log(error, "[Adapter] Device doesn't support forcible DFU mode\n");
    complain("Device doesn't support forcible DFU mode");
    return switch_outcome::give_up;
  }
  return switch_outcome::use_now;
}

// No device and no receiver answered: perhaps a receiver already waits in DFU mode.
void look_for_receiver_in_dfu_mode(target_id& target) {
  std::vector<std::uint16_t> candidates;
  for (const auto& [normal, dfu] : receiver_dfu_pid_table())
    if ((target.vid == maker_vendor_id && target.pid == normal) ||
        ::util::is_dongle_identifier(target.vid, target.pid, target.identifier))
      candidates.push_back(dfu);
  for (int pass = 0; pass < 5; ++pass) {
    if (pass > 0) hvx::fwu::clock::sleep_for(std::chrono::seconds(1));
    for (std::uint16_t dfu_pid : candidates) {
      hardware_device::HIDDevice probe(maker_vendor_id, dfu_pid, dfu_usage_page, receiver_usage, "");
      if (!probe.init()) continue;
      probe.deinit();
      target.vid = maker_vendor_id;
      target.pid = dfu_pid;
      LogManager::log(info, "[Adapter] Execute DFU detection with vid: %d, pid: %d, identifier: %s\n", target.vid,
                      target.pid, target.identifier.c_str());
      say("Execute DFU detection with vid: " + std::to_string(target.vid) + ", pid: " + std::to_string(target.pid) +
          ", identifier : " + target.identifier);
      return;
    }
  }
}

// Detection: up to T attempts a second apart; a device with 00D0 ends it, else the device of
// the last attempt is the candidate.
std::shared_ptr<vexo::IHidDevice> detect_in_dfu_mode(const target_id& target, std::uint8_t timeout_s) {
  LogManager::log(info, "[Adapter] Detect device in DFU mode with timeout: %d sec\n", timeout_s);
  std::shared_ptr<vexo::IHidDevice> device;
  for (int attempt = 0; attempt < timeout_s; ++attempt) {
    const auto deadline = hvx::fwu::clock::deadline_after(std::chrono::seconds(1));
    device.reset();
    device = open_vexo_device(target, true);
    if (device && feature_of<vexo::Feature00D0DFU>(device)) break;
    std::this_thread::sleep_for(hvx::fwu::clock::remaining(deadline));
  }
  return device;
}

}  // namespace

std::shared_ptr<vexo::IHidDevice> open_vexo_device(const target_id& target, bool dfu_mode) {
  const bool paired_ids = target.paired_vid != 0 && target.paired_model_id != 0;
  // The device behind a receiver's slot, when it is the one the target names.
  const auto through_slot = [&](std::uint8_t index) -> std::shared_ptr<vexo::IHidDevice> {
    std::shared_ptr<hardware_device::IHardwareDevice> tunnel;
    if (target.vid != 0 && target.pid != 0)
      tunnel = std::make_shared<dongle::TunnelDevice>(target.vid, target.pid, dfu_usage_page, tunnel_usage,
                                                      target.identifier, index);
    else
      tunnel = std::make_shared<dongle::TunnelDevice>(target.identifier, index);
    auto device = connect(std::move(tunnel));
    if (!device || !paired_ids) return device;
    if (device->model_id() == target.paired_model_id && device->vid() == target.paired_vid) return device;
    return nullptr;
  };
  if (target.device_index != 0) return through_slot(target.device_index);
  if (paired_ids) {
    for (std::uint8_t slot = 1; slot <= 6; ++slot)
      if (auto device = through_slot(slot)) return device;
    return nullptr;
  }
  if (target.vid != 0 && target.pid != 0) {
    if (dfu_mode)
      return connect(std::make_shared<hardware_device::HIDDevice>(target.vid, target.pid, dfu_usage_page, tunnel_usage,
                                                                   std::string()));
    return connect(std::make_shared<hardware_device::HIDDevice>(target.vid, target.pid, device_usage_page, device_usage,
                                                                 target.identifier));
  }
  if (!target.identifier.empty()) {
    // A Bluetooth LE peripheral the system has connected, else a HID device by its path.
    if (auto device = connect(std::make_shared<hardware_device::GattDevice>(target.identifier, std::string())))
      return device;
    return connect(std::make_shared<hardware_device::HIDDevice>(target.identifier));
  }
  return nullptr;
}

std::shared_ptr<dongle::IDongleDevice> open_receiver(const target_id& target) {
  if (target.device_index != 0 || target.paired_vid != 0 || target.paired_model_id != 0) return nullptr;
  std::shared_ptr<hardware_device::IHardwareDevice> transport;
  if (target.vid != 0 && target.pid != 0)
    transport = std::make_shared<hardware_device::HIDDevice>(target.vid, target.pid, dfu_usage_page, receiver_usage,
                                                             target.identifier);
  else
    transport = std::make_shared<hardware_device::HIDDevice>(target.identifier);
  if (!transport->init()) return nullptr;
  auto receiver = dongle::DongleDeviceFactory::create(std::move(transport));
  if (!receiver->init()) return nullptr;
  return receiver;
}

switch_outcome switch_to_dfu(target_id& target, std::uint8_t& timeout_s, std::shared_ptr<vexo::IHidDevice>& device,
                             const progress_callback& progress) {
  if (auto opened = open_vexo_device(target, false)) {
    if (auto control = feature_of<vexo::Feature00C2DFUControl>(opened))
      return switch_with_00C2(opened, control, target, timeout_s);
    if (auto control = feature_of<vexo::Feature00C3DFUControl>(opened))
      return switch_with_00C3(control, timeout_s, progress);
    if (auto transfer = feature_of<vexo::Feature00D1ResumableDFU>(opened)) {
      const auto outcome = switch_with_00D1(transfer);
      if (outcome == switch_outcome::use_now) device = opened;
      return outcome;
    }
    LogManager::log(warning, "[Adapter] Control feature not detected or already in DFU mode\n");
    say("Control feature not detected or already in DFU mode");
    return switch_outcome::detect;
  }
  if (auto receiver = open_receiver(target)) {
    // The receiver's own product id: a receiver named by its path has none in its target.
    const auto row = receiver_dfu_pid_table().find(static_cast<std::uint16_t>(receiver->pid()));
    target.vid = maker_vendor_id;
    target.pid = row == receiver_dfu_pid_table().end() ? 0 : row->second;
    std::uint8_t action = 0;
    if (!receiver->enterDfuMode(timeout_s, action)) {
      LogManager::log(error, "[Adapter] Could not get DFU Control parameters\n");
      complain("Could not get DFU Control parameters");
      return switch_outcome::give_up;
    }
    LogManager::log(info, "[Adapter] Device required action: %d, timeout: %d sec\n", action, timeout_s);
    if (action == 1) {
      say("Please disconnect and connect the device.");
      say("Timeout: " + std::to_string(timeout_s) + " sec");
      progress(-2);
    } else if (action == 0 && timeout_s <= 4) {
      timeout_s = default_detection_s;
    }
    extend_detection_timeout(timeout_s);
    return switch_outcome::detect;
  }
  LogManager::log(warning, "[Adapter] Device not detected or already in DFU mode\n");
  say("Device not detected or already in DFU mode");
  if (target.device_index == 0) look_for_receiver_in_dfu_mode(target);
  return switch_outcome::detect;
}

std::uint8_t select_dfu_entity(const std::shared_ptr<vexo::IHidDevice>& device) {
  if (!device) {
    LogManager::log(warning, "[Adapter] No device to get Firmware Info feature\n");
  } else if (auto info = feature_of<vexo::Feature0003FirmwareInfo>(device); !info) {
    LogManager::log(warning, "[Adapter] Could not get Firmware Info feature\n");
  } else {
    std::vector<vexo::Feature0003FirmwareInfo::Entity> entities;
    if (!info->getMainEntities(entities, feature_timeout_ms)) {
      LogManager::log(warning, "[Adapter] Could not get main entities info\n");
    } else {
      for (const auto& entity : entities)
        if (!entity.flag) return entity.index;
    }
  }
  LogManager::log(warning, "[Adapter] Using first entity for DFU\n");
  return 1;
}

hvx::result_code read_fw_version(const std::string& target_text, const std::string& log, std::string& version) {
  operation_log logger(log);
  LogManager::log(info, "[Adapter] Read FW version for target id: %s\n", target_text.c_str());
  target_id target;
  if (!parse_target_id(target_text, target)) {
    LogManager::log(error, "[Adapter] Could not parse device target id: %s\n", target_text.c_str());
    complain("Could not parse device target id: " + target_text);
    return 1;
  }
  if (auto device = open_vexo_device(target, false)) {
    auto firmware = feature_of<vexo::Feature0003FirmwareInfo>(device);
    if (!firmware) {
      LogManager::log(error, "[Adapter] Could not get Info feature instance\n");
      complain("Could not get Info feature instance");
      return 1;
    }
    hardware_device::FirmwareVersion read(0, 0, 0, 0, 0);
    if (!firmware->getFirmwareVersion(read, feature_timeout_ms)) {
      LogManager::log(error, "[Adapter] Could not get firmware info\n");
      complain("Could not get firmware info");
      return 1;
    }
    version = read.to_string();
  } else if (auto receiver = open_receiver(target)) {
    version = receiver->firmwareVersion().to_string();
  } else {
    LogManager::log(error, "[Adapter] Could not detect the device\n");
    complain("Could not detect the device");
    return 1;
  }
  LogManager::log(info, "[Adapter] Reported FW version: %s for target id: %s\n", version.c_str(), target_text.c_str());
  return 0;
}

hvx::result_code run_fw_update(const std::string& target_text, const std::string& firmware, const std::string& log,
                               const progress_callback& progress) {
  operation_log logger(log);
  LogManager::log(info, "[Adapter] Run FW update for target id: %s, firmware path: %s\n", target_text.c_str(),
                  firmware.c_str());
  if (target_text.empty() || firmware.empty() || !progress) {
    LogManager::log(error, "[Adapter] Invalid input parameters for DFU update\n");
    complain("Invalid input parameters for DFU update");
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  if (!util::read_firmware_file(firmware, bytes) || bytes.empty()) {
    LogManager::log(error, "[Adapter] Could not open target file: %s\n", firmware.c_str());
    complain("Could not open target file: " + firmware);
    return 1;
  }
  LogManager::log(info, "[Adapter] Switch device to DFU mode\n");
  std::shared_ptr<vexo::IHidDevice> device;
  target_id target;
  if (!parse_target_id(target_text, target)) {
    LogManager::log(error, "[Adapter] Could not parse device target id: %s\n", target_text.c_str());
    complain("Could not parse device target id: " + target_text);
  } else {
    std::uint8_t timeout_s = default_detection_s;
    const auto outcome = switch_to_dfu(target, timeout_s, device, progress);
    if (outcome == switch_outcome::detect) device = detect_in_dfu_mode(target, timeout_s);
  }
  if (!device) {
    LogManager::log(error, "[Adapter] Could not detect the device in DFU mode\n");
    complain("Could not detect the device in DFU mode for target id: " + target_text);
    return 1;
  }
  bool done = false;
  if (auto transfer = feature_of<vexo::Feature00D0DFU>(device)) {
    LogManager::log(info, "[Adapter] Start DFU process\n");
    say("Start DFU process for target id: " + target_text);
    done = run_dfu(transfer, bytes, progress);
  } else if (auto resumable = feature_of<vexo::Feature00D1ResumableDFU>(device)) {
    const std::uint8_t entity = select_dfu_entity(device);
    std::vector<std::uint8_t> identifier;
    std::vector<std::vector<std::uint8_t>> blocks;
    if (!parse_dfu_file(entity, bytes, identifier, blocks)) return 1;
    LogManager::log(info, "[Adapter] Start DFU process on entity: %d\n", entity);
    say("Start DFU process on entity: " + std::to_string(entity) + " for target id: " + target_text);
    done = run_resumable_dfu(entity, resumable, identifier, blocks, progress);
  } else {
    LogManager::log(error, "[Adapter] Could not get DFU feature instance\n");
    complain("Could not get DFU feature instance for target id: " + target_text);
    return 1;
  }
  if (!done) return 1;
  LogManager::log(info, "[Adapter] Completed FW update for target id: %s, firmware path: %s\n", target_text.c_str(),
                  firmware.c_str());
  progress(100);
  return 0;
}

}  // namespace hvx::vexo_updater
