// What a Vexo device sends in HID reports 0x10 and 0x11 (USB) or in GATT values (Bluetooth
// LE): reads handed to the connection's read path (`HidDevice::onRead`), which joins them
// into messages and takes each as an error, an event for a feature of the feature table, a
// reply for another program or an answer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/devices/vexo/protocol/battery_features.h"
#include "agent/devices/vexo/protocol/host_features.h"
#include "agent/devices/vexo/protocol/hid_device.h"
#include "agent/devices/vexo/protocol/light_features.h"
#include "agent/devices/vexo/protocol/pointer_features.h"
#include "agent/devices/vexo/protocol/rgb_effects_feature.h"
#include "agent/devices/vexo/protocol/shared_settings_features.h"
#include "agent/devices/vexo/protocol/special_keys_feature.h"
#include "agent/devices/vexo/protocol/wheel_features.h"
#include "fakes/transport.h"
#include "fuzz_input.h"

namespace {

template <class F>
void add(vexo::HidDevice& device, int index) {
  device.markFeatureAsSupported(F::featureId, std::make_shared<F>(device, index));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hvx::fuzz::input in(data, size);
  const auto bus = in.flag() ? hardware_device::DeviceBus::BLUETOOTH : hardware_device::DeviceBus::USB;
  auto link = std::make_shared<hvx::fuzz::transport>(bus);
  vexo::HidDevice device(link, 0x0A, 0);
  add<vexo::Feature1000BatteryUnifiedLevelStatus>(device, 1);
  add<vexo::Feature1004UnifiedBattery>(device, 2);
  add<vexo::Feature1814ChangeHost>(device, 3);
  add<vexo::Feature0007DeviceFriendlyName>(device, 4);
  add<vexo::Feature0020ConfigChange>(device, 5);
  add<vexo::Feature8071RGBEffects>(device, 6);
  add<vexo::Feature1300LEDControl>(device, 7);
  add<vexo::Feature2201AdjustableDPI>(device, 8);
  add<vexo::Feature2121HiResWheel>(device, 9);
  add<vexo::Feature2150ThumbWheel>(device, 10);
  add<vexo::Feature1B04SpecialKeysMouseButtons>(device, 11);
  // Reading starts as the connection's own start would start it, without its pings.
  device.hardware_device::BaseDevice::init();
  while (!in.empty()) link->deliver(in.chunk());
  return 0;
}
