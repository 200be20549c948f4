// A Vortel device's identity as the device-information reader takes it: serial number,
// hardware information with its component count, then one firmware version per component,
// each answer from the fuzz input.
#include <cstddef>
#include <cstdint>

#include "agent/devices/vortel/protocol/device_info_reader.h"
#include "agent/devices/vortel/protocol/identity_features.h"
#include "fakes/vortel_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  hvx::fuzz::vortel_device device(in);
  vortelpp::Feature0100iDeviceInfo feature(device, 1);
  vortelpp::DeviceInfoReader reader(100, "fuzz");
  reader.init(&feature);
  reader.acquireFromHardware();
  reader.getDeviceInfo();
  reader.getComponentsVersion();
  reader.deinit();
  return 0;
}
