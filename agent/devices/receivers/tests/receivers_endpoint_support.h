// The devices endpoint of the tests that meet receivers (and the dock) on the device emulator:
// the real Vexo, receiver and, when asked, dock families, their transports on the bus's HID
// service and real detection on the test's scheduler; with short pauses, so that a loaded
// machine does not turn an opening's retries into the test's time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/devices/framework/core/devices_endpoint.h"
#include "agent/devices/framework/core/tests/framework_test_support.h"
#include "agent/devices/receivers/dock/drosk_family.h"
#include "agent/devices/receivers/receivers_family.h"
#include "agent/devices/vexo/device/vexo_family.h"
#include "hardware_device/hid_device.hpp"
#include "manual_scheduler.hpp"
#include "platform/hid/hid_service.hpp"

namespace hvx::devices::receivers_testing {

// The length of the receivers' and the Vexo devices' HID reports.
inline constexpr unsigned short report_length = 62;

// The scenario's entries, none of them plugged at first.
inline std::vector<nlohmann::json> absent(std::vector<nlohmann::json> entries) {
  for (auto& entry : entries) entry["present"] = false;
  return entries;
}

struct receivers_endpoint_options {
  std::optional<int> open_attempts;  // the receivers' own, when not the family's
  bool with_dock = false;
  std::optional<std::chrono::milliseconds> request_period;  // a headset receiver's, when not the family's
};

// Builds the endpoint and runs what its start posted on the scheduler.
inline std::unique_ptr<hvx::master::devices_endpoint> make_receivers_endpoint(
    std::shared_ptr<hvx::platform::hid::hid_service> hid, device_detection::testing::manual_scheduler& sched,
    const receivers_endpoint_options& options = {}) {
  using namespace std::chrono_literals;
  // The devices paired to a receiver are Vexo devices.
  vexo_family_options vexos;
  vexos.device.open_retry = 5ms;
  vexos.device.timings.validation_base = 50ms;
  vexos.make_transport = [hid](product_kind, const device_detection::hid_info& info) {
    return std::make_shared<hardware_device::HIDDevice>(info, report_length, hid);
  };
  receivers_family_options receivers;
  receivers.timings.open_period = 50ms;
  if (options.open_attempts) receivers.timings.open_attempts = *options.open_attempts;
  if (options.request_period) receivers.timings.request_period = *options.request_period;
  receivers.timings.validate_pause = 50ms;
  receivers.make_transport = [hid](const device_detection::hid_info& info) {
    return std::make_shared<hardware_device::HIDDevice>(info, report_length, hid);
  };
  hvx::master::device_services services;
  services.families.push_back(vexo_family(vexos));
  services.families.push_back(receivers_family(receivers));
  if (options.with_dock) services.families.push_back(drosk_family());
  services.make_provider = [] { return std::make_unique<hvx::framework_testing::recording_provider>(); };
  device_detection::detection_services layers;
  layers.sched = &sched;
  layers.hid = hid;
  services.make_detection = hvx::master::make_detection_factory(layers);
  auto endpoint = std::make_unique<hvx::master::devices_endpoint>(std::move(services));
  sched.run_pending();
  return endpoint;
}

}  // namespace hvx::devices::receivers_testing
