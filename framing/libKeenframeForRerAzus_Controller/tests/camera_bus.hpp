// Test support: a scenario of emulated auto-framing cameras served by the device emulator as this
// process's device bus, every log level shown and the process-wide camera device cache emptied,
// so that each test opens its cameras afresh.
#pragma once

#include <cstdlib>
#include <mutex>

#include "emulator_process.hpp"
#include "hvx/core/logger.hpp"
#include "hvx/keen_frame/web_cam/controller_service.hpp"

namespace hvx::keen_frame::web_cam::testing {

// Whether it is ready tells whether the emulator started; only then is the bus named.
inline std::unique_ptr<hvx::testing::emulator_process> ServeCameraBus(const nlohmann::json& scenario) {
  auto emulator = std::make_unique<hvx::testing::emulator_process>(scenario);
  if (!emulator->ready()) return emulator;
  ::setenv("CADRO_DEVICE_BUS", emulator->bus_path().c_str(), 1);
  logger::MessageLogger::Get().SetMask(logger::LogLevel::All);
  std::lock_guard lock(FennrickDeviceGuard());
  FennrickDevices().clear();
  return emulator;
}

}  // namespace hvx::keen_frame::web_cam::testing
