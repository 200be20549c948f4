// The scenario files the emulator keeps for the Vexo family are the ones the family's
// emulation writes: a change of the emulated devices shows as a stale file here.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/devices/vexo/emulation/emulated_vexo.h"

namespace hvx::devices::emulation {
namespace {

TEST(VexoScenarioFiles, TheKeptFilesAreTheWrittenOnes) {
  for (const auto& [name, scenario] : standard_scenarios()) {
    std::ifstream file(std::string(CADRO_SOURCE_DIR) + "/tools/device_emulator/scenarios/" + name);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(nlohmann::json::parse(file), scenario) << name << ": run cadro-vexo-scenarios tools/device_emulator/scenarios";
  }
}

TEST(VexoScenarioFiles, EveryDeviceIsAProductOfTheCatalogue) {
  const vexo_catalog catalog(build_vexo_rows(true, true));
  for (const auto& device : {haptic_mouse(), light_keyboard(), serial_less_presenter(), presenter_remote(), rgb_light(),
                             rgb_light_bluetooth(), zodez_avovu_mouse(), torque_wheel_mouse(), ratchet_wheel_mouse()}) {
    vexo_nameplate row;
    EXPECT_TRUE(catalog.find_nameplate(vexo_vendor_id, device.product_id, device.extended_model_id, row)) << device.id;
  }
  vexo_nameplate keyboard, light;
  ASSERT_TRUE(catalog.find_nameplate(vexo_vendor_id, products::light_keyboard, 0, keyboard));
  EXPECT_TRUE(keyboard.light_measurement);
  ASSERT_TRUE(catalog.find_nameplate(vexo_vendor_id, products::rgb_light, 0, light));
  EXPECT_TRUE(light.rgb_light && light.twin_tracking);
  // Every feature index is unique across the scenario, so that a report names its device.
  std::set<int> indexes;
  for (const auto& device : {haptic_mouse(), light_keyboard(), serial_less_presenter(), presenter_remote(), rgb_light(),
                             zodez_avovu_mouse(),
                             torque_wheel_mouse(), ratchet_wheel_mouse()}) {
    for (const auto& feature : device.features) EXPECT_TRUE(indexes.insert(feature_index(device, feature)).second);
  }
}

}  // namespace
}  // namespace hvx::devices::emulation
