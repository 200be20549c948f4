// The camera settings store's JSON file ("Preferences/com.<organization>.<app>.json" in the
// user's Application Support folder, which any program of the user may write), opened by
// `DataStorage::Create` and read through its getters and the configuration persistence.
#include <cstddef>
#include <cstdint>

#include "platform/folders.h"
#include "fakes/fuzz_root.h"
#include "hvx/keen_frame/web_cam/configuration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hvx::keen_frame::web_cam;
  hvx::fuzz::fuzz_root();
  const auto file = hvx::platform::user_app_support_folder() / "Preferences" / "com.harvenix.fuzz.json";
  hvx::fuzz::write_bytes(file, data, size);
  auto storage = DataStorage::Create("harvenix", "fuzz");
  if (!storage) return 0;
  storage->GetInt("count");
  storage->GetBool("enabled");
  storage->GetInt("SN1", "framing_speed");
  storage->GetBool("SN1", "client_persisted");
  auto persistence = ConfigurationPersistence::Create(std::move(storage), "SN1");
  persistence->GetEnableFlag();
  persistence->GetFramingSpeed();
  persistence->GetFramingLevel();
  persistence->GetClientPersisted();
  persistence->GetCameraOrientation();
  persistence->SetFramingSpeed(FramingSpeed::Normal);
  return 0;
}
